#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrix::cli {

// Link options: each one, when given, replaces the value of the link settings.
struct LinkOptions {
    std::optional<std::string> tcpHost;
    std::optional<std::uint16_t> tcpPort;
    std::optional<std::string> serialDevice;
    std::optional<int> baudRate;
    std::optional<int> station;
    std::optional<int> moduleAddress;
    std::optional<int> timeoutMs;
    std::optional<int> intervalMs;
    bool trace = false;
    // Every frame into this file, in the monitor's recording format.
    std::optional<std::string> logFile;
    std::optional<int> logSizeMb;
    std::optional<int> logFiles;
    bool headCheck = true;  // --no-head-check turns it off
};

struct Invocation {
    bool help = false;
    LinkOptions link;
    std::string command;            // settings, read, write, init, send, par, scan, diff, apply
    std::vector<std::string> args;  // positional arguments after the command
    bool flash = false;
    // apply
    bool dryRun = false;
    std::optional<std::string> backupPath;
    int count = 1;
    bool countGiven = false;
    std::optional<std::string> csvPath;  // read: the CSV log of the answers taken
    // send
    std::optional<int> block;
    std::optional<int> commandByte;
    std::optional<int> expect;
    std::optional<int> lengthByte;
    std::optional<std::string> dataHex;
};

// Options may stand before or after the command; "--name VALUE" and "--name=VALUE" both work.
// A usage error leaves `error` naming it.
std::optional<Invocation> parseArguments(std::span<const std::string_view> args,
                                         std::string* error);

std::string helpText();

}  // namespace kestrix::cli
