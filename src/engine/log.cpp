/*
 * Sends each log line to the attached sinks and implements the sinks that print it, append it to a
 * file or keep it in memory. A write holds the log's mutex while it calls the sinks in the order
 * they were attached. attach and detach take the same mutex, so once a detach returns, no thread
 * is still inside that sink through the log. The list holds bare pointers, so a sink must outlive
 * its Attachment.
 */
#include "engine/log.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace orv::engine {

const char* to_string(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
    case LogLevel::Exception: return "exception";
    }
    return "info";
}

Log& Log::instance()
{
    static Log log;
    return log;
}

void Log::write(LogLevel level, std::string_view text)
{
    // Built before the lock is taken, so copying the text does not hold up other writers.
    LogLine line{level, std::string(text)};
    std::lock_guard lock(m_mutex);
    for (LogSink* sink : m_sinks) {
        if (sink->wants(level))
            sink->write(line);
    }
}

Log::Attachment Log::attach(LogSink& sink)
{
    std::lock_guard lock(m_mutex);
    m_sinks.push_back(&sink);
    return Attachment(&sink);
}

void Log::detach(LogSink* sink)
{
    std::lock_guard lock(m_mutex);
    std::erase(m_sinks, sink);
}

Log::Attachment::Attachment(Attachment&& other) noexcept : m_sink(std::exchange(other.m_sink, nullptr)) {}

Log::Attachment& Log::Attachment::operator=(Attachment&& other) noexcept
{
    if (this != &other) {
        // The sink held so far goes first; overwriting the pointer would leave it attached with no
        // handle to detach it.
        if (m_sink)
            Log::instance().detach(m_sink);
        m_sink = std::exchange(other.m_sink, nullptr);
    }
    return *this;
}

Log::Attachment::~Attachment()
{
    if (m_sink)
        Log::instance().detach(m_sink);
}

void StderrSink::write(const LogLine& line)
{
    std::fprintf(stderr, "[%s] %s\n", to_string(line.level), line.text.c_str());
}

FileSink::FileSink(const std::string& path) : m_file(std::fopen(path.c_str(), "a")) {}

FileSink::~FileSink()
{
    if (m_file)
        std::fclose(m_file);
}

void FileSink::write(const LogLine& line)
{
    // A failed open leaves the file null, and lines are then dropped silently.
    if (!m_file)
        return;
    std::fprintf(m_file, "[%s] %s\n", to_string(line.level), line.text.c_str());
    std::fflush(m_file);
}

void MemorySink::write(const LogLine& line)
{
    std::lock_guard lock(m_mutex);
    m_lines.push_back(line);
}

std::vector<LogLine> MemorySink::take()
{
    std::lock_guard lock(m_mutex);
    // Copying out and emptying happen under one lock, so no line is lost or returned by two takes.
    return std::exchange(m_lines, {});
}

std::vector<LogLine> MemorySink::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool MemorySink::contains(std::string_view text) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_lines.begin(), m_lines.end(),
                       [&](const LogLine& l) { return l.text.find(text) != std::string::npos; });
}

void MemorySink::clear()
{
    std::lock_guard lock(m_mutex);
    m_lines.clear();
}

} // namespace orv::engine
