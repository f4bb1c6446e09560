#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orv::engine {

// Debug lines carry details for whoever reads the log file (which database file failed and why);
// they are not part of the app's own log, so the automation protocol and tests never see them.
enum class LogLevel { Debug, Info, Warning, Error, Exception };

const char* to_string(LogLevel level);

struct LogLine {
    LogLevel level;
    std::string text;
};

// A destination of engine-log lines. Sinks are called under the log's lock, from whichever thread
// wrote the line, so they must not call back into the log.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogLine& line) = 0;
    // Whether the sink takes lines of this level; by default every level but Debug.
    virtual bool wants(LogLevel level) const { return level != LogLevel::Debug; }
};

// The engine log: one per process, like the engine's console. Thread-safe; every line goes to
// every attached sink in the order it was written.
class Log {
public:
    static Log& instance();

    void write(LogLevel level, std::string_view text);
    void debug(std::string_view text) { write(LogLevel::Debug, text); }
    void info(std::string_view text) { write(LogLevel::Info, text); }
    void warning(std::string_view text) { write(LogLevel::Warning, text); }
    void error(std::string_view text) { write(LogLevel::Error, text); }
    void exception(std::string_view text) { write(LogLevel::Exception, text); }

    // Attaching returns a handle; the sink stays attached until the handle is destroyed.
    class Attachment {
    public:
        Attachment() = default;
        Attachment(Attachment&& other) noexcept;
        Attachment& operator=(Attachment&& other) noexcept;
        Attachment(const Attachment&) = delete;
        Attachment& operator=(const Attachment&) = delete;
        ~Attachment();

    private:
        friend class Log;
        explicit Attachment(LogSink* sink) : m_sink(sink) {}
        LogSink* m_sink = nullptr;
    };
    [[nodiscard]] Attachment attach(LogSink& sink);

private:
    void detach(LogSink* sink);
    std::mutex m_mutex;
    std::vector<LogSink*> m_sinks;
};

inline Log& log() { return Log::instance(); }

// Writes "[level] text" lines to stderr.
class StderrSink final : public LogSink {
public:
    void write(const LogLine& line) override;
    bool wants(LogLevel) const override { return true; }
};

// Appends lines to a file, flushing each one so a crash loses nothing that was logged.
class FileSink final : public LogSink {
public:
    explicit FileSink(const std::string& path);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    bool is_open() const { return m_file != nullptr; }
    void write(const LogLine& line) override;
    bool wants(LogLevel) const override { return true; }

private:
    std::FILE* m_file = nullptr;
};

// Keeps lines in memory for tests and for the automation protocol's `log` command.
class MemorySink final : public LogSink {
public:
    void write(const LogLine& line) override;
    // Returns the lines written since the last take() and forgets them.
    std::vector<LogLine> take();
    // Returns all lines kept so far without forgetting them.
    std::vector<LogLine> lines() const;
    bool contains(std::string_view text) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<LogLine> m_lines;
};

} // namespace orv::engine
