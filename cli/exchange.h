#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "link/com_port_map.h"
#include "link/device_link.h"
#include "link/frame.h"
#include "link/link_settings.h"
#include "link/traffic.h"
#include "link/traffic_log.h"

namespace kestrix::cli {

struct Answer {
    std::vector<std::uint8_t> bytes;  // the first `received` bytes of the answer frame
    int received = 0;
    std::string outcome;
};

// Runs requests over the link of the settings through the window's own transaction engine
// (TransactionEngine behind link::DeviceLink). Answers come from the worker thread and are handed
// to the calling thread, which prints them.
class Exchange {
  public:
    Exchange(const link::LinkSettings& settings, link::ComPortMap ports, bool trace,
             std::ostream& err);
    ~Exchange();  // stops and joins every worker, closes the link

    // Opens the link; false when that failed (the message is on `err`; the transaction is still
    // run, as the window runs it, and ends in "超时").
    bool open();
    // Whether an answer must carry the request's head (see TransactionEngine::setHeadCheck).
    void setHeadCheck(bool on) { link_.transactionEngine().setHeadCheck(on); }

    // Records every frame of the following runs into `path`; false (and `error`) when the file
    // cannot be opened.
    bool record(const std::string& path, link::TrafficLogLimits limits, std::string* error);

    // Runs `request` `count` times at the settings' interval and calls `onAnswer` for each
    // answer, in order, on the calling thread. False when the engine did not take the request.
    bool run(link::PageCode page, const link::Request& request, int count,
             const std::function<void(const Answer&)>& onAnswer);

  private:
    class Listener;

    // Writes what the ring holds to the recording; says once if a write failed or entries
    // were lost.
    void writeRecording();

    const link::LinkSettings& settings_;
    link::DeviceLink link_;
    bool trace_;
    std::ostream& err_;
    std::unique_ptr<link::TrafficRing> traffic_;
    link::TrafficRecorder recorder_;
    std::uint64_t trafficCursor_ = 0;
    bool recordingFailed_ = false;
};

}  // namespace kestrix::cli
