#pragma once

// What the window's benchmarks share: the reader's marked-up body, the direct SDL2_ttf font of
// their baselines and the frame timer.
#include <SDL_ttf.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <random>
#include <string>

namespace orv::bench {

using Clock = std::chrono::steady_clock;

// Words of Portuguese study texts, accents included, marked up the way editors write lesson
// bodies: some bold, some italic, some coloured, paragraphs broken with <br>.
inline std::string marked_up_body(unsigned seed, std::size_t bytes)
{
    static const char* words[] = {"lição", "estudo", "semana", "coração", "Deus", "palavra", "graça", "fé",
                                  "amor", "esperança", "oração", "irmãos", "comunhão", "salvação", "é", "à",
                                  "não", "também", "através", "família", "Jesus", "verdade", "vida", "caminho",
                                  "discípulos", "promessa", "obediência", "perdão", "missão", "João"};
    static const char* colours[] = {"#aa2200", "#0055aa", "#227722"};
    std::mt19937 random(seed);
    std::string body;
    while (body.size() < bytes) {
        const unsigned roll = random() % 100;
        const std::string word = words[random() % std::size(words)];
        if (roll < 6)
            body += "<b>" + word + "</b>";
        else if (roll < 10)
            body += "<i>" + word + "</i>";
        else if (roll < 12)
            body += std::string("<color=") + colours[random() % std::size(colours)] + ">" + word + "</color>";
        else
            body += word;
        body += (random() % 40 == 0) ? ".<br><br>" : (random() % 12 == 0 ? ", " : " ");
    }
    return body;
}

struct FontDeleter {
    void operator()(TTF_Font* f) const { TTF_CloseFont(f); }
};

// The mean and the worst of the frames timed.
struct Timing {
    double total_ms = 0, worst_ms = 0;
    int count = 0;
    void time(const std::function<void()>& work)
    {
        const auto start = Clock::now();
        work();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        total_ms += ms;
        worst_ms = std::max(worst_ms, ms);
        ++count;
    }
    double mean() const { return count ? total_ms / count : 0; }
};

} // namespace orv::bench
