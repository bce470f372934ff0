// The SMS driver over one AT-command modem in PDU mode (27.005 / 27.007): initialisation,
// sending with a status-report request, status reports by +CDS or by +CDSI and a read from the
// storage named, the service centre, the own number, and network time (NITZ, a NITZ-following
// modem clock, status-report discharge times). Errors are HRESULTs.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/api/types.h"
#include "host/gsm/pdu.h"
#include "host/sms/backend.h"
#include "host/sms/chat.h"
#include "host/sms/left_behind.h"
#include "host/sms/modem_text.h"
#include "host/sms/network_time.h"
#include "host/sms/zone.h"

namespace kalvora::sms {

namespace pdu = gsm::pdu;  // the codec is the GSM library's

// How a modem is started.
struct ModemStart {
    // No command of the start (initialisation, servicing) waits past this.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // The device was lost before: drop what it holds unread and find the line again first.
    bool afterFailure = false;
    // The GNSS receiver, where the modem has one.
    GnssUse gnss = GnssUse::IfOn;
};

// How a vendor's GNSS receiver is found, started and read (the driver's table, beside the
// vendors' network time commands).
struct GnssRow;

class Modem {
public:
    using TimePoint = Clock::TimePoint;

    // Runs the initialisation on `port`. `time` receives network time; it and `clock` must
    // outlive the modem.
    static std::expected<std::unique_ptr<Modem>, HRESULT> Start(Port port, NetworkTime& time,
                                                                Clock& clock = SteadyClock(), ModemStart how = {});

    // Stored messages read (or acknowledgements sent) per operation at most: what is left stays
    // queued for the next operation, so that a flood of notices cannot hold one.
    static constexpr int kServicePerCall = 16;

    // The deadline of the operation that follows (nullopt: none): no command waits past it, and
    // one cut short by it is HRESULT_FROM_WIN32(ERROR_TIMEOUT), not a lost modem. Each public
    // operation also starts a new servicing budget.
    void SetDeadline(std::optional<TimePoint> deadline);

    // The unsolicited results the driver knows, each handled by `each` (for tests of framing and
    // conversation: the driver's own table, with their own handler).
    static at::UnsolicitedTable KnownUnsolicited(const at::Handler& each);

    // Sends an SMS-SUBMIT; the message reference the network gave it.
    std::expected<uint8_t, HRESULT> Send(const pdu::Submit& submit);
    // Waits until `deadline` for the status report of `reference`:
    // HRESULT_FROM_WIN32(ERROR_TIMEOUT) when none came.
    std::expected<pdu::StatusReport, HRESULT> WaitReport(uint8_t reference, TimePoint deadline);
    std::expected<pdu::Address, HRESULT> Smsc();
    std::expected<std::string, HRESULT> OwnNumber();
    // Takes in what the modem has said since, the vendor's network time and the modem's clock
    // when it follows the network. Right after time reports were enabled it listens for one for
    // at most kListen.
    void RefreshTime();
    static constexpr std::chrono::milliseconds kListen{500};
    // How long a status report may travel after its discharge time, allowed for in its window.
    static constexpr std::chrono::milliseconds kReportTravel{1000};

    // Who the modem is: manufacturer, model, serial number (IMEI) and SIM (IMSI), as answered.
    struct Identity {
        std::string manufacturer, model, serial, subscriber;
        std::string Key() const { return serial + "/" + subscriber; }
    };
    const Identity& Who() const { return who_; }
    // What the network said of its zone: the operator's country code (AT+COPS in numeric form,
    // read at start and at each RefreshTime) and the offset and DST of its last time reports.
    ZoneReport Zone() const { return {mcc_, zone_.quarters, zone_.dstHours}; }
    // The character set the modem keeps for string values (AT+CSCS).
    gsm::at::Charset Charset() const { return charset_; }
    // Reports kept for references nobody asked for yet are dropped (a channel was released).
    void ForgetReports() { reports_.clear(); }

    // What the modem said since, taken in without waiting: network time reports as they come.
    void TakeIn();
    // The descriptor the modem's bytes arrive on.
    int Fd() const { return chat_.Fd(); }

    // True once the modem went away, or said nothing at all for kSilence after a command: a
    // late answer, a missing final result or ERROR to everything is no dead modem.
    bool Dead() const { return dead_; }
    static constexpr std::chrono::seconds kSilence{10};

private:
    Modem(Port port, NetworkTime& time, Clock& clock);
    // The table of unsolicited results: with self's handlers, or all handled by `each`.
    static at::UnsolicitedTable Unsolicited(Modem* self, const at::Handler& each);
    std::expected<void, HRESULT> Initialise(const ModemStart& how);
    std::expected<Chat::Answer, HRESULT> Command(std::string_view command,
                                                 std::initializer_list<std::string_view> prefixes,
                                                 std::chrono::milliseconds timeout);
    // The status of a command asked at `asked` that got no answer: kNotConnected (and dead) when
    // the device is gone or has said nothing for kSilence, else ERROR_TIMEOUT.
    struct Asked {
        TimePoint at;
        uint64_t heard;  // Chat::BytesHeard() then
    };
    Asked Ask() const { return {clock_.Now(), chat_.BytesHeard()}; }
    HRESULT Unanswered(Asked asked);
    // True (and dead) once the modem has said nothing for kSilence since it was first asked.
    bool SilentTooLong();
    // The handlers of the unsolicited results.
    void OnStatusReport(const at::Event& event);    // +CDS
    void OnDelivery(const at::Event& event);        // +CMT
    void OnStoredReport(const at::Event& event);    // +CDSI
    void OnStoredDelivery(const at::Event& event);  // +CMTI
    void OnNitz(const at::Event& event);            // every vendor row's reports (vendor.h)
    void TakeReport(std::string_view header, const std::string& pdu);
    // The service centre's stamp of our own message, come back to us.
    void TakeOwnDelivery(const pdu::Deliver& deliver);
    // The status report of our last message: its discharge time anchored at its arrival, and
    // its service-centre stamp anchored at the send's answer, whichever window is narrower (or
    // both where they overlap).
    void LearnFromReport(const pdu::StatusReport& report);
    // True for our own last message come back to us.
    bool IsOwnMessage(const pdu::Deliver& deliver) const;
    // The identity, the character set, the vendor's way to the network time.
    void Identify();
    void AskVendorTime();
    // The operator's numeric code, the user's AT+COPS format kept as found.
    void ReadOperator();
    // What a time report says of the zone, over what the earlier ones said.
    void TakeZone(std::string_view report);
    // The vendor's GNSS receiver: found (and started when `use` allows) at initialisation, its
    // last fix read with the time.
    void FindGnss(GnssUse use);
    void AskGnssTime();
    // The network's time now from a stamp the centre made when it took our message: the window
    // between our send and its answer, anchored at the answer.
    struct Window {
        NetworkTime::Utc earliest;
        std::chrono::milliseconds spread;
        int64_t at;
    };
    std::optional<Window> SubmitWindow(const pdu::Timestamp& stamp) const;
    // Deletes, once per modem after the first send, what an earlier run is recorded to have left
    // in the storages: our own message come back, and the reports on it. With no record, the
    // storages are not listed at all (listing marks the user's unread messages read).
    void SweepLeftovers();
    bool swept_ = false;
    // What earlier runs recorded for this modem, read at the first send.
    std::optional<std::vector<LeftBehind>> earlier_;
    // This run's last message, recorded until its report and (sent to our own number, or to a
    // number not known to be another's) our message came back and were taken.
    void RecordSent(const pdu::Submit& submit, int reference);
    void ForgetSentWhenTaken();
    std::optional<LeftBehind> recorded_;
    bool awaitingReport_ = false, awaitingOwn_ = false;
    std::string ownNumber_;  // as OwnNumber found it
    // Acknowledges, reads and deletes what the unsolicited results asked for, within the
    // operation's budget and deadline.
    void Service();
    // A public operation begins: a new servicing budget.
    void BeginCall() { budget_ = kServicePerCall; }
    bool Overdue() const { return deadline_ && clock_.Now() >= *deadline_; }
    void ReadStoredReport(const std::string& storage, int index);
    // Reads a stored incoming message and deletes it when it is our own message come back.
    void CheckStoredDelivery(const std::string& storage, int index);
    // Runs `work` with `storage` selected for reading (and the earlier one selected again after).
    void WithStorage(const std::string& storage, const std::function<void()>& work);

    Clock& clock_;
    LeftBehindFile leftBehind_;
    at::UnsolicitedTable unsolicited_;
    Chat chat_;
    NetworkTime& time_;
    bool dead_ = false;
    std::optional<Asked> silentFrom_;    // asked then, and nothing heard since
    std::optional<TimePoint> deadline_;  // of the operation in progress, if any
    int budget_ = kServicePerCall;       // servicing left to the operation in progress
    int service_ = 0;                    // AT+CSMS service: 1 means deliveries and reports are acknowledged
    std::string readStorage_;            // <mem1> of AT+CPMS as found
    bool clockFollowsNetwork_ = false;
    const GnssRow* gnss_ = nullptr;  // the receiver's row, when it runs
    bool listen_ = false;            // time reports were just enabled: listen for one once
    Identity who_;
    int mcc_ = -1;             // of the operator the modem is registered with; -1: unknown
    NitzZone zone_;            // of the network's last time reports
    bool identified_ = false;  // UseModem has been told who answers
    // Network time heard before the modem said who it is (a report in the middle of AT+CGSN's
    // answer): the same modem's, learnt once its identity is known. At most a few.
    std::vector<std::pair<NetworkTime::Utc, int64_t>> heardEarly_;
    gsm::at::Charset charset_ = gsm::at::Charset::Ira;
    // Boot-clock moments of the last send and of its answer, and the reference it got.
    std::optional<int64_t> sentAt_, answeredAt_;
    std::optional<uint8_t> lastReference_;
    int acksDue_ = 0;
    std::deque<std::pair<std::string, int>> storedReports_;     // +CDSI: storage, index
    std::deque<std::pair<std::string, int>> storedDeliveries_;  // +CMTI: storage, index
    // The last message sent: a message to our own number comes back as an incoming one, which
    // is ours to delete so that it does not fill the SIM over the runs.
    std::optional<pdu::Submit> lastSent_;
    std::map<uint8_t, pdu::StatusReport> reports_;  // by message reference
};

}  // namespace kalvora::sms
