#pragma once
// Takes out what waits in one of the program's queues, without waiting for more: the messages
// of a bus subscription, the lines a reader sent into its worker channel.
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "processing/worker_msg.hpp"

namespace trelvik::testing {

// The debug forms of the messages waiting in a bus subscription, oldest first.
template <class Subscription>
std::vector<std::string> drain(Subscription& subscription) {
    std::vector<std::string> out;
    while (auto message = subscription.poll()) out.push_back(message->debug_form());
    return out;
}

// Hands each line of the batches waiting in a worker channel (up to 1,000 messages) to
// `on_line`, with its batch; other messages are dropped. Returns whether any message waited.
inline bool drain_lines(WorkerReceiver& receiver,
                        const std::function<void(const LogLines& batch, size_t line)>& on_line) {
    std::vector<WorkerMsg> messages;
    receiver.try_receive_batch(messages, 1000);
    for (const auto& message : messages) {
        const auto* lines = std::get_if<LogLines>(&message);
        if (lines == nullptr) continue;
        for (size_t i = 0; i < lines->size(); ++i) on_line(*lines, i);
    }
    return !messages.empty();
}

}  // namespace trelvik::testing
