/*
 * Measures how long it takes to apply one parameter file to simulated controllers, and turns the
 * measurements into report rows. plantGroup makes a temporary folder, writes the parameter file
 * there, times kestrix-cli alone on one simulator, then calls runPlant for each plant size.
 * runPlant starts the simulators, describes them in an inventory, runs ansible-playbook and reads
 * the task times back from a JSON file. The run of one controller has to come first, because the
 * later rows are compared with its task time. Any step that fails throws, so no row is made from
 * an incomplete run.
 */
#include "bench/plant_runs.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "blocks/block_layout.h"
#include "blocks/parameter_file.h"
#include "cli/json.h"
#include "link/bytes.h"
#include "sim/simulator.h"

namespace fs = std::filesystem;

namespace kestrix::bench {
namespace {

// Upper limit on the controllers worked on at once: with 100 of them, at most 20 run in parallel
// and the others wait for a free fork.
constexpr int kForks = 20;

// Returns the first executable match in PATH order, or searches /usr/bin and /bin when PATH is not
// set. Throws when no folder has the program, so a caller never gets an empty path.
std::string onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    throw std::runtime_error(program + " is not on the PATH (scripts/setup installs ansible-core)");
}

// The simulator's factory blocks (FLASH) with a few parameters changed: every controller of the
// plant needs a write of three blocks.
blocks::ParameterFile plantParameterFile() {
    sim::Simulator model;
    blocks::ParameterFile file;
    const auto system = model.block(0, 1);
    std::copy(system.begin(), system.end(), file.systemInfo().begin());
    for (const blocks::PageLayout* layout : blocks::modulePageLayouts()) {
        // The copy is bounded by the simulator's block alone, so the file's block for the same
        // page must be at least as long.
        const auto b = model.block(0, layout->blockCode, true);
        std::copy(b.begin(), b.end(), file.block(layout->pageCode).begin());
    }
    link::putU16le(file.block(link::PageCode::Ao), 4, 12345);             // 零点, channel 1
    link::putU16le(file.block(link::PageCode::Pi), 40, 1);                // 保存数据标志
    link::putU16le(file.block(link::PageCode::RtdCalibration), 10, 59000);  // 满度, channel 1
    return file;
}

SimProcess::Options overTcp() {
    SimProcess::Options o;
    o.tcp = true;
    return o;
}

// Divides by 1024, so 2560 kB becomes 2.5.
double megabytes(long kb) { return static_cast<double>(kb) / 1024.0; }

// Figures of one playbook run. Both vectors hold one entry per controller, but hostSeconds follows
// the order of the timing file and simPeakKb that of the simulators, so an index need not mean the
// same controller in both.
struct PlantRun {
    double wallSeconds = 0;
    std::vector<double> hostSeconds;
    std::vector<long> simPeakKb;
};

PlantRun runPlant(int controllers, const fs::path& work, const fs::path& parameterFile) {
    std::vector<std::unique_ptr<SimProcess>> sims;
    // All simulators are started before the inventory is written, since it needs their port
    // numbers, and before the clock starts, so their start-up is not in the wall time.
    for (int k = 0; k < controllers; ++k) sims.push_back(std::make_unique<SimProcess>(overTcp()));
    const fs::path inventory = work / ("inventory-" + std::to_string(controllers) + ".json");
    {
        cli::Json hosts = cli::Json::object();
        for (int k = 0; k < controllers; ++k) {
            cli::Json host = cli::Json::object();
            host.add("kestrix_host", cli::Json::string("127.0.0.1"));
            host.add("kestrix_port", cli::Json::integer(sims[static_cast<std::size_t>(k)]->tcpPort()));
            hosts.add("c" + std::to_string(k + 1), std::move(host));
        }
        cli::Json vars = cli::Json::object();
        vars.add("ansible_connection", cli::Json::string("local"));
        vars.add("ansible_python_interpreter", cli::Json::string("/usr/bin/python3"));
        vars.add("kestrix_cli", cli::Json::string(KESTRIX_CLI_PROGRAM));
        vars.add("kestrix_parameter_file", cli::Json::string(parameterFile.string()));
        vars.add("kestrix_backup_dir", cli::Json::string(work.string()));
        cli::Json group = cli::Json::object();
        group.add("hosts", std::move(hosts));
        group.add("vars", std::move(vars));
        cli::Json root = cli::Json::object();
        root.add("controllers", std::move(group));
        // The unnamed stream is closed at the end of this statement, so the inventory is complete
        // on disk before the playbook starts.
        std::ofstream(inventory) << root.dump();
    }
    // The name carries the number of controllers, so a run cannot pick up the times of another
    // plant size.
    const fs::path timing = work / ("timing-" + std::to_string(controllers) + ".json");
    const std::string source = KESTRIX_SOURCE_DIR;
    // Takes the collection and the timing callback from the source tree, and keeps Ansible's
    // configuration, home and temporary files in the work folder, so the user's own settings do
    // not affect the figures.
    const std::vector<std::string> environment = {
        "ANSIBLE_COLLECTIONS_PATH=" + source + "/ansible",
        "ANSIBLE_CALLBACK_PLUGINS=" + source + "/bench/ansible/callback",
        "ANSIBLE_CALLBACKS_ENABLED=kestrix_timing",
        "KESTRIX_TIMING_FILE=" + timing.string(),
        "ANSIBLE_CONFIG=" + (work / "ansible.cfg").string(),
        "ANSIBLE_HOME=" + (work / "ansible-home").string(),
        "ANSIBLE_LOCAL_TEMP=" + (work / "ansible-tmp").string(),
        "ANSIBLE_NOCOLOR=1",
    };
    PlantRun run;
    const double start = monotonicSeconds();
    {
        ChildProcess playbook(onPath("ansible-playbook"),
                              {"-i", inventory.string(), "--forks", std::to_string(kForks),
                               source + "/bench/ansible/apply.yml"},
                              work.string(), (work / "ansible.err").string(), environment);
        // The output is read and dropped until readLine yields nothing; only then is the exit
        // status collected.
        while (playbook.readLine(600'000)) {
        }
        const int status = playbook.wait();
        // Taken before the results are parsed. It includes the start and end of ansible-playbook
        // itself, not just the controllers' tasks.
        run.wallSeconds = monotonicSeconds() - start;
        if (status != 0) {
            std::ifstream err(work / "ansible.err");
            std::stringstream why;
            why << err.rdbuf();
            throw std::runtime_error("ansible-playbook of " + std::to_string(controllers) +
                                     " controllers failed (exit " + std::to_string(status) +
                                     "): " + why.str().substr(0, 2000));
        }
    }
    std::ifstream in(timing);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    const auto hosts = cli::Json::parse(text.str(), &error);
    // A host missing from the timing file would lower the sum and shift the median unnoticed, so
    // 19 entries for 20 controllers end the run.
    if (!hosts || static_cast<int>(hosts->members().size()) != controllers)
        throw std::runtime_error("the plant run's host times are missing: " + error);
    for (const auto& [name, host] : hosts->members()) {
        // A controller that reports no change had nothing written to it, and its time would not
        // stand for a full apply.
        if (host.find("status")->text() != "ok" || !host.find("changed")->boolean())
            throw std::runtime_error(name + " was not changed by the plant run");
        run.hostSeconds.push_back(std::stod(host.find("seconds")->text()));
    }
    for (auto& sim : sims) {
        // The peak is read after the process has been waited for, so it covers the simulator's
        // whole life.
        sim->process().wait(true);
        run.simPeakKb.push_back(sim->process().peakResidentKb());
    }
    return run;
}

}  // namespace

void plantGroup(bool quick, std::vector<Row>& rows) {
    // mkdtemp replaces the X characters in place, so this must be a writable array; the finished
    // name is read from it afterwards.
    char pattern[] = "/tmp/kestrix-bench-plant-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a folder for the plant run");
    const fs::path work = pattern;
    std::ofstream(work / "ansible.cfg") << "[defaults]\n";
    const fs::path parameterFile = work / "plant.par";
    if (!blocks::writeParameterFile(parameterFile, plantParameterFile()))
        throw std::runtime_error("cannot write the plant's parameter file");

    // One controller by kestrix-cli alone: the client's own share of a controller's time.
    {
        SimProcess sim(overTcp());
        // The simulator is already up here, so the figure covers kestrix-cli from its start to its
        // exit.
        const double start = monotonicSeconds();
        ChildProcess apply(KESTRIX_CLI_PROGRAM,
                           {"--tcp", "127.0.0.1:" + std::to_string(sim.tcpPort()), "apply", "all",
                            "--flash", "--backup", (work / "alone.par").string(),
                            parameterFile.string()},
                           work.string(), (work / "alone.err").string());
        while (apply.readLine(60'000)) {
        }
        if (apply.wait() != 0) throw std::runtime_error("kestrix-cli apply all failed");
        const double ms = (monotonicSeconds() - start) * 1000;
        rows.push_back(Row("plant",
                           "kestrix-cli apply all --flash alone, one controller over TCP (7 reads, "
                           "3 writes, 3 read-backs)",
                           ms, "ms"));
        rows.push_back(Row("plant", "  same run: kestrix-cli peak resident memory",
                           megabytes(apply.peakResidentKb()), "MB"));
    }

    // The first run has one controller: its task time is what one controller takes alone.
    const std::vector<int> counts = quick ? std::vector<int>{1, 3} : std::vector<int>{1, 20, 100};
    // Set by the run of one controller and read by every later one, so 1 must stay first in
    // counts.
    double aloneSeconds = 0;
    for (const int n : counts) {
        std::fprintf(stderr, "  plant of %d controllers ...\n", n);
        const PlantRun r = runPlant(n, work, parameterFile);
        double sum = 0;
        for (double s : r.hostSeconds) sum += s;
        if (n == 1) aloneSeconds = sum;
        const Stats h = summarise(r.hostSeconds);
        long simTotalKb = 0;
        std::vector<double> simMb;
        for (long kb : r.simPeakKb) {
            simTotalKb += kb;
            simMb.push_back(megabytes(kb));
        }
        const Stats m = summarise(simMb);
        // Time the plant would take one controller after another. If one takes 3 s, 20 take 60 s,
        // and a wall time of 10 s gives a speed-up of 6. With one controller the ratio compares
        // its task time with the whole playbook run.
        const double oneByOne = n * aloneSeconds;
        const std::string plant = std::to_string(n) + " controller" + (n == 1 ? "" : "s");
        // The forks shown are those that can be in use: 3 for 3 controllers, 20 for 100.
        rows.push_back(Row("plant",
                           "ansible-playbook apply all, " + plant + ", forks " +
                               std::to_string(std::min(n, kForks)) + ": wall",
                           r.wallSeconds, "s")
                           .withBaseline(oneByOne, std::to_string(n) + " x one controller alone"));
        rows.push_back(Row("plant", "  same run: parallel speed-up (" + std::to_string(n) +
                                        " x one alone / wall)",
                           oneByOne / r.wallSeconds, "x"));
        rows.push_back(Row("plant", "  same run: sum of the controllers' task times", sum, "s"));
        rows.push_back(Row("plant", "  same run: one controller's task time, median", h.median, "s"));
        rows.push_back(Row("plant", "  same run: one controller's task time, p95", h.p95, "s"));
        rows.push_back(Row("plant", "  same run: kestrix-sim peak resident memory, median", m.median,
                           "MB"));
        // Adds up the separate peaks, which need not have occurred at the same moment, so the
        // total is an upper bound on what the simulators held together.
        rows.push_back(Row("plant",
                           "  same run: kestrix-sim peak resident memory, all " +
                               std::to_string(n) + " together",
                           megabytes(simTotalKb), "MB"));
    }
    // Left to the end because each run reads the parameter file from this folder and keeps its
    // inventory, timings and error output there.
    fs::remove_all(work);
}

}  // namespace kestrix::bench
