// A real ModemManager on a private system bus, driving the modem emulator over a Unix socket:
//   1. dbus-daemon with a scratch configuration (<type>system</type>, a unix:path= address in the
//      scratch folder, a permissive policy);
//   2. a polkit stand-in (python3-dbusmock's polkitd template) that allows or refuses everything;
//   3. kalvora-modem with socket=PATH;
//   4. ModemManager --test-enable --no-auto-scan, given the socket by Test.SetProfile, and the
//      modem enabled through the API (unless asked not to).
// Every process runs in its own process group and is stopped by its id when the rig goes, also
// when a test fails half-way.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/daemon.h"
#include "tests/support/process.h"

namespace kalvora::testing::mm {

inline constexpr const char* kService = "org.freedesktop.ModemManager1";
inline constexpr const char* kMessaging = "org.freedesktop.ModemManager1.Modem.Messaging";

// The programs the rig needs; an empty text when all are there, else what is missing.
inline std::string MissingTools() {
    std::string missing;
    for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/sbin/ModemManager", "/usr/bin/python3"})
        if (::access(tool, X_OK) != 0) missing += std::string(missing.empty() ? "" : ", ") + tool;
    if (::access("/usr/lib/python3/dist-packages/dbusmock", F_OK) != 0)
        missing += std::string(missing.empty() ? "" : ", ") + "python3-dbusmock";
    return missing;
}

struct RigOptions {
    std::string emulator;      // kalvora-modem settings, comma-separated
    bool modemManager = true;  // false: a bus (and polkit) with no ModemManager on it
    bool allow = true;         // polkit allows every action; false: refuses every action
    bool enable = true;        // enable the modem before the test
    bool second = false;       // a second emulated modem beside the first (left disabled)
};

class Rig {
public:
    explicit Rig(RigOptions options) : options_(std::move(options)) {}
    ~Rig() {
        if (bus_) sd_bus_flush_close_unref(bus_);
        // In the reverse order of starting: nothing is left talking to a bus that went.
        modemManager_.Stop();
        emulator_.Stop();
        secondEmulator_.Stop();
        polkit_.Stop();
        daemon_.Stop();
    }

    // Starts everything; an error text, or "" when the rig stands.
    std::string Start() {
        address_ = "unix:path=" + dir_ / "bus";
        std::ofstream(dir_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>system</type>\n  <listen>"
            << address_
            << "</listen>\n  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
               "    <allow send_type=\"method_call\"/>\n    <allow send_type=\"signal\"/>\n"
               "    <allow send_type=\"method_return\"/>\n    <allow send_type=\"error\"/>\n"
               "    <allow receive_type=\"method_call\"/>\n    <allow receive_type=\"signal\"/>\n"
               "    <allow receive_type=\"method_return\"/>\n    <allow receive_type=\"error\"/>\n"
               "  </policy>\n</busconfig>\n";
        const std::map<std::string, std::string> env = {{"DBUS_SYSTEM_BUS_ADDRESS", address_}};
        daemon_ =
            Daemon({"/usr/bin/dbus-daemon", "--config-file=" + dir_ / "bus.conf", "--nofork"}, dir_ / "dbus.log", env);
        if (!Connect()) return "the private system bus did not come up" + Logs();

        polkit_ = Daemon({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "polkitd"},
                         dir_ / "polkit.log", env);
        if (!WaitForName("org.freedesktop.PolicyKit1")) return "the polkit stand-in did not come up" + Logs();
        // Allowed while the rig sets up (enabling needs the device-control right).
        if (!CallPolkit("AllowUnknown", true)) return "the polkit stand-in refused AllowUnknown" + Logs();

        std::string settings = "socket=" + Socket();
        if (!options_.emulator.empty()) settings += "," + options_.emulator;
        std::vector<std::string> argv = {BuildDir() + "/kalvora-modem"};
        for (const auto& kv : SplitComma(settings))
            argv.push_back(kv);
        emulator_ = Daemon(argv, dir_ / "emulator.log", env, true);
        pty_ = emulator_.FirstLine();
        if (pty_.empty()) return "kalvora-modem did not start" + Logs();
        if (options_.second) {
            secondEmulator_ = Daemon({BuildDir() + "/kalvora-modem", "socket=" + dir_ / "modem2.sock"},
                                     dir_ / "emulator2.log", env, true);
            if (secondEmulator_.FirstLine().empty()) return "the second kalvora-modem did not start" + Logs();
        }

        if (!options_.modemManager) {
            if (!options_.allow && !CallPolkit("AllowUnknown", false)) return "polkit could not be made to refuse";
            return "";
        }
        if (std::string error = StartModemManager(); !error.empty()) return error;
        if (!options_.allow && !CallPolkit("AllowUnknown", false)) return "polkit could not be made to refuse" + Logs();
        return "";
    }

    // Stops ModemManager (SIGTERM, as systemctl stop does) and waits until its name left the bus.
    bool StopModemManager() {
        modemManager_.Stop();
        for (int i = 0; i < 200; ++i) {
            if (sd_bus_get_name_creds(bus_, kService, 0, nullptr) < 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // A new ModemManager in place of the one running: the same modems, found and enabled again,
    // their objects numbered afresh. An error text, or "".
    std::string RestartModemManager() {
        if (!StopModemManager()) return "ModemManager did not leave the bus" + Logs();
        const bool allow = options_.allow;
        if (!allow && !CallPolkit("AllowUnknown", true)) return "the polkit stand-in refused AllowUnknown" + Logs();
        std::string error = StartModemManager();
        if (error.empty() && !allow && !CallPolkit("AllowUnknown", false)) error = "polkit could not be made to refuse";
        return error;
    }

    const std::string& Address() const { return address_; }
    std::string Socket() const { return dir_ / "modem.sock"; }
    const std::string& Pty() const { return pty_; }
    const std::string& ModemPath() const { return modem_; }
    const std::vector<std::string>& ModemPaths() const { return modems_; }
    std::string Dir() const { return dir_.path(); }

    // The SMS objects ModemManager holds for the modem.
    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus_, kService, modem_.c_str(), kMessaging, "List", nullptr, &reply, "") < 0) {
            out.push_back("(List failed)");
            return out;
        }
        const char* path = nullptr;
        if (sd_bus_message_enter_container(reply, 'a', "o") >= 0)
            while (sd_bus_message_read(reply, "o", &path) > 0)
                out.emplace_back(path);
        sd_bus_message_unref(reply);
        return out;
    }

    // "NUMBER: TEXT" of each SMS object ModemManager holds for the modem.
    std::vector<std::string> MessageTexts() {
        std::vector<std::string> out;
        for (const std::string& path : Messages()) {
            auto text = [&](const char* property) {
                char* value = nullptr;
                sd_bus_error e = SD_BUS_ERROR_NULL;
                std::string s =
                    sd_bus_get_property_string(bus_, kService, path.c_str(), "org.freedesktop.ModemManager1.Sms",
                                               property, &e, &value) >= 0 &&
                            value
                        ? value
                        : "?";
                std::free(value);
                sd_bus_error_free(&e);
                return s;
            };
            out.push_back(text("Number") + ": " + text("Text"));
        }
        return out;
    }

    int32_t State() {
        int32_t state = -100;
        sd_bus_error e = SD_BUS_ERROR_NULL;
        if (sd_bus_get_property_trivial(bus_, kService, modem_.c_str(), "org.freedesktop.ModemManager1.Modem", "State",
                                        &e, 'i', &state) < 0)
            state = -100;
        sd_bus_error_free(&e);
        return state;
    }

    std::string Logs() const {
        std::string text;
        for (const char* f : {"dbus.log", "polkit.log", "emulator.log", "mm.log"}) {
            std::ifstream in(dir_ / f);
            std::string s((std::istreambuf_iterator<char>(in)), {});
            if (s.size() > 4000) s = "..." + s.substr(s.size() - 4000);
            if (!s.empty()) text += std::string("\n--- ") + f + " ---\n" + s;
        }
        return text;
    }

    // From now on polkit allows every action, or refuses every one.
    bool AllowEverything(bool allow) { return CallPolkit("AllowUnknown", allow); }

private:
    std::string StartModemManager() {
        const std::map<std::string, std::string> env = {{"DBUS_SYSTEM_BUS_ADDRESS", address_}};
        modemManager_ =
            Daemon({"/usr/sbin/ModemManager", "--test-enable", "--no-auto-scan", "--debug"}, dir_ / "mm.log", env);
        if (!WaitForName(kService)) return "ModemManager did not come up" + Logs();
        if (!SetProfile("kalvora", Socket())) return "Test.SetProfile failed" + Logs();
        if (options_.second && !SetProfile("kalvora-2", dir_ / "modem2.sock"))
            return "Test.SetProfile of the second modem failed" + Logs();
        if (!WaitForModem()) return "ModemManager found no modem on the emulator's socket" + Logs();
        if (options_.enable && !Enable()) return "the modem could not be enabled" + Logs();
        return "";
    }

    static std::vector<std::string> SplitComma(const std::string& text) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find(',', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) parts.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return parts;
    }

    static std::string BuildDir() {
        const char* d = std::getenv("KALVORA_BUILD_DIR");
        return d ? d : ".";
    }

    // Retries while the daemon creates its socket (bounded: 10 s).
    bool Connect() {
        for (int i = 0; i < 200; ++i) {
            sd_bus* bus = nullptr;
            if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address_.c_str()) >= 0 &&
                sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0) {
                bus_ = bus;
                return true;
            }
            sd_bus_unref(bus);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Bounded: 60 s, for a machine that starts many ModemManagers at once (each loads some forty
    // plugins before it takes its name).
    bool WaitForName(const char* name) {
        for (int i = 0; i < 1200; ++i) {
            if (sd_bus_get_name_creds(bus_, name, 0, nullptr) >= 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The stand-in's setting is idempotent: a call whose answer did not come in time (a machine
    // busy with parallel tests; the stand-in's log shows it took the call) is made again.
    bool CallPolkit(const char* member, bool value) {
        int r = -ETIMEDOUT;
        for (int attempt = 0; attempt < 3 && r == -ETIMEDOUT; ++attempt) {
            sd_bus_error e = SD_BUS_ERROR_NULL;
            r = sd_bus_call_method(bus_, "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                                   "org.freedesktop.DBus.Mock", member, &e, nullptr, "b", value ? 1 : 0);
            sd_bus_error_free(&e);
        }
        return r >= 0;
    }

    bool SetProfile(const std::string& id, const std::string& socket) {
        sd_bus_error e = SD_BUS_ERROR_NULL;
        const int r =
            sd_bus_call_method(bus_, kService, "/org/freedesktop/ModemManager1", "org.freedesktop.ModemManager1.Test",
                               "SetProfile", &e, nullptr, "ssas", id.c_str(), "generic", 1, socket.c_str());
        sd_bus_error_free(&e);
        return r >= 0;
    }

    // Until the modem is exported and past its initialisation (bounded: 60 s).
    bool WaitForModem() {
        for (int i = 0; i < 600; ++i) {
            sd_bus_message* reply = nullptr;
            if (sd_bus_call_method(bus_, kService, "/org/freedesktop/ModemManager1",
                                   "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr, &reply,
                                   "") >= 0) {
                modems_.clear();
                if (sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}") >= 0)
                    while (sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}") > 0) {
                        const char* path = nullptr;
                        if (sd_bus_message_read(reply, "o", &path) >= 0 && path) modems_.emplace_back(path);
                        sd_bus_message_skip(reply, "a{sa{sv}}");
                        sd_bus_message_exit_container(reply);
                    }
                sd_bus_message_unref(reply);
                std::sort(modems_.begin(), modems_.end());
                if (!modems_.empty()) modem_ = modems_.front();
            }
            if (modems_.size() >= (options_.second ? 2u : 1u) && State() >= 3) return true;  // disabled or further
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Enables the modem and waits until it is registered (bounded: 30 s).
    bool Enable() {
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        sd_bus_message* call = nullptr;
        sd_bus_message_new_method_call(bus_, &call, kService, modem_.c_str(), "org.freedesktop.ModemManager1.Modem",
                                       "Enable");
        sd_bus_message_append(call, "b", 1);
        const int r = sd_bus_call(bus_, call, 60'000'000, &e, &reply);
        sd_bus_message_unref(call);
        sd_bus_message_unref(reply);
        sd_bus_error_free(&e);
        if (r < 0) return false;
        for (int i = 0; i < 300; ++i) {
            if (State() >= 8) return true;  // registered
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    RigOptions options_;
    TempDir dir_;
    std::string address_;
    std::string pty_;
    std::string modem_;
    std::vector<std::string> modems_;
    sd_bus* bus_ = nullptr;
    Daemon daemon_, polkit_, emulator_, secondEmulator_, modemManager_;
};

}  // namespace kalvora::testing::mm
