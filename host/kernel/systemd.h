// libsystemd, loaded when first needed. Only the D-Bus backends (the timedated clock, the
// ModemManager SMS service), the device id and the service manager's calls use it, so the program
// is not linked against it: the first call of any function here opens libsystemd.so.0 with
// dlopen and looks up the few functions below; a start that uses none of them never loads it.
//
// The types come from libsystemd's own headers (sd_bus_error, sd_id128_t, SD_BUS_ERROR_NULL), the
// functions from here: each is called as sd::bus_call(...) with the arguments of its libsystemd
// namesake (sd_bus_call). When the library or one of the functions is missing, every function
// fails as the library would on a failure of its own: an int result is -ELIBACC, a pointer result
// null (the unref calls take null as the library does), and Missing() says why.
#pragma once

#define SD_JOURNAL_SUPPRESS_LOCATION 1
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-id128.h>
#include <systemd/sd-journal.h>

#include <cerrno>
#include <string>

namespace kalvora::sd {

// Every function used, as a pointer typed by its declaration in libsystemd's headers.
struct Library {
// clang-format off
#define KALVORA_SD_FUNCTIONS(X) \
    X(bus_open_system) \
    X(bus_flush_close_unref) \
    X(bus_call) \
    X(bus_get_property) \
    X(bus_get_property_string) \
    X(bus_wait) \
    X(bus_get_fd) \
    X(bus_get_events) \
    X(bus_flush) \
    X(bus_process) \
    X(bus_match_signal) \
    X(bus_slot_unref) \
    X(bus_error_free) \
    X(bus_error_is_set) \
    X(bus_error_copy) \
    X(bus_get_unique_name) \
    X(bus_message_new_method_call) \
    X(bus_message_set_allow_interactive_authorization) \
    X(bus_message_append) \
    X(bus_message_open_container) \
    X(bus_message_close_container) \
    X(bus_message_read) \
    X(bus_message_enter_container) \
    X(bus_message_exit_container) \
    X(bus_message_skip) \
    X(bus_message_unref) \
    X(id128_get_machine_app_specific) \
    X(notify) \
    X(watchdog_enabled) \
    X(journal_send) \
    X(journal_sendv)
// clang-format on
#define KALVORA_SD_MEMBER(name) decltype(&::sd_##name) name;
    KALVORA_SD_FUNCTIONS(KALVORA_SD_MEMBER)
#undef KALVORA_SD_MEMBER
};

// The functions, loaded at the first call of this (thread-safe); each of them fails as said above
// when the library could not be loaded.
const Library& Get();

// Why libsystemd could not be loaded ("libsystemd.so.0: cannot open shared object file: ..."),
// empty when it was (or has not been tried). Loads it if that was not tried yet.
const std::string& Missing();

// The text of a negative errno result of a function here: Missing() for the -ELIBACC of a library
// that could not be loaded, else strerror.
std::string ErrorText(int negativeErrno);

// One forwarder a function: sd::bus_call(bus, m, usec, error, reply) calls Get().bus_call.
#define KALVORA_SD_FORWARDER(name) inline constexpr auto name = [](auto... args) { return Get().name(args...); };
KALVORA_SD_FUNCTIONS(KALVORA_SD_FORWARDER)
#undef KALVORA_SD_FORWARDER

}  // namespace kalvora::sd
