/*
 * Collects log lines in memory for as long as the object lives: the constructor adds a ring buffer
 * to the program's logging and the destructor takes it out. The ring holds the last 4096 lines, so
 * older ones drop out of lines() and count().
 */
#include "support/log_capture.hpp"

#include "base/log.hpp"

namespace trelvik::testing {

LogCapture::LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
    // The pattern is set before the sink is added, so no line is captured in another format.
    logging::apply_pattern(*sink_);
    logging::set_level(spdlog::level::trace);
    logging::add_sink(sink_);
}

LogCapture::~LogCapture() { logging::remove_sink(sink_); }

std::vector<std::string> LogCapture::lines() const { return sink_->last_formatted(); }

size_t LogCapture::count(std::string_view text) const {
    size_t n = 0;
    for (const auto& line : lines())
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

}  // namespace trelvik::testing
