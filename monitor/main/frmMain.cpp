/*
 * The program's main window: it lays out the buttons that open the other windows, the run buttons,
 * a status line and three timers, and it manages the one link to the controller. CheckComm starts
 * each connection attempt. A raw Ethernet link opens at once, a UDP or TCP link opens only after a
 * LinkProbe has had an answer, and a serial link runs its requests in a SerialAttempt off the
 * window thread. Every attempt ends in finishAttempt or connectFailed. The attempt_ counter lets
 * callbacks from an abandoned attempt see that they are stale. Timer1 runs at the polling rate or
 * the reconnect back-off, Timer2 runs a requested reconnect, and Timer3 switches polling on after
 * an attempt. Form_Load reads the settings before the first attempt, and Form_Unload unloads the
 * other windows before it writes the settings back.
 */
#include "main/frmMain.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QHostAddress>
#include <QTimer>
#include <QRegularExpression>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <arpa/inet.h>
#include <algorithm>
#include <exception>
#include <initializer_list>
#include <optional>
#include <utility>

#include "core/basics.h"
#include "core/codeDBase.h"
#include "core/codeORVmain.h"
#include "core/eventpump.h"
#include "core/frmFiles.h"
#include "core/frmSetup.h"
#include "core/globals.h"
#include "core/msgbox.h"
#include "core/runtime_error.h"
#include "core/settings.h"
#include "main/linkattempt.h"
#include "main/linkprobe.h"
#include "main/symbolimport.h"
#include "windows/frames.h"
#include "datatable/frmTable.h"
#include "main/frmDDE.h"
#include "transfer/frmFile.h"
#include "transfer/frmLoadMain.h"
#include "transfer/frmProgFlash.h"

namespace {
// The fixed part of the main window's caption; ConnectionTitle is appended to it once the
// connection is known.
const QString MainTitle = QStringLiteral("ORV Monitor V3.6");

QString num(int64_t v) { return QString::number(v); }

// The number-to-text form: a leading blank for numbers that are not negative.
QString str(int64_t v) { return v < 0 ? QString::number(v) : QStringLiteral(" ") + QString::number(v); }

// The 32-bit network-order address of a dotted text; nullopt when the text
// is empty or not an address.
std::optional<int32_t> netAddress(const QString &text) {
    // inet_pton gives 1 only for a valid dotted IPv4 text, so a host name or a partial address
    // yields nullopt rather than a zero address.
    in_addr a{};
    const QString t = text.trimmed();
    if (t.isEmpty() || inet_pton(AF_INET, t.toLatin1().constData(), &a) != 1) return std::nullopt;
    // s_addr is already in network byte order; the cast keeps its bits and only reinterprets them
    // as signed.
    return static_cast<int32_t>(a.s_addr);
}

// Runs a step; run-time errors inside it are ignored.
template <class F> void ignoring(F &&f) {
    // Only exceptions derived from std::exception are swallowed; any other thrown type still
    // reaches the caller.
    try {
        f();
    } catch (const std::exception &) {
    }
}
}  // namespace

frmMain::frmMain() : Form(QStringLiteral("frmMain")) { setLinkTopic(QStringLiteral("ORVmain")); }

void frmMain::buildControls() {
    // The twelve window buttons sit in a grid of three rows of four, with the run buttons in a row
    // below and the status line at the bottom.
    resize(733, 533);
    auto *layout = new QVBoxLayout(this);
    buildMenus(layout);
    auto *grid = new QGridLayout();
    const auto button = [this](const char *name, const char *caption) {
        return named(new SSCommand(QString::fromLatin1(caption), this), QString::fromLatin1(name));
    };
    RegisterButton = button("RegisterButton", "Registers");
    NVRamButton = button("NVRamButton", "NV Registers");
    InputButton = button("InputButton", "Digital Inputs");
    OutputButton = button("OutputButton", "Digital Outputs");
    AinButton = button("AinButton", "Analog Inputs");
    AoutButton = button("AoutButton", "Analog Outputs");
    FlagButton = button("FlagButton", "Flags");
    ServoButton = button("ServoButton", "Motors/Servos");
    Cust1Button = button("Cust1Button", "Custom Screen 1");
    Cust2Button = button("Cust2Button", "Custom Screen 2");
    StatButton = button("StatButton", "Step Status");
    TableButton = button("TableButton", "Data Table");
    SSCommand *buttons[] = {RegisterButton, NVRamButton, InputButton, OutputButton, AinButton,   AoutButton,
                            FlagButton,     ServoButton, Cust1Button, Cust2Button,  StatButton, TableButton};
    // Row is i / 4 and column is i % 4; for example i = 5 (AoutButton) lands in row 1, column 1.
    for (int i = 0; i < 12; ++i) grid->addWidget(buttons[i], i / 4, i % 4);
    layout->addLayout(grid);
    auto *run = new QHBoxLayout();
    StartButton = button("StartButton", "Start");
    StopButton = button("StopButton", "Stop");
    ResetButton = button("ResetButton", "Reset");
    SuspendButton = button("SuspendButton", "Suspend Monitoring");
    SuspendButton->setForeColor(ColourRed);
    for (SSCommand *b : {StartButton, StopButton, ResetButton, SuspendButton}) run->addWidget(b);
    layout->addLayout(run);
    layout->addStretch();
    Message = named(new QLabel(this), QStringLiteral("Message"));
    Message->setWordWrap(true);
    layout->addWidget(Message);
    // All three timers start disabled. Timer1's interval is later set to the polling rate or to
    // the reconnect delay, and Timer3 is enabled only by armPollStart.
    Timer1 = new FormTimer(this, QStringLiteral("Timer1"), 1000, false);
    Timer2 = new FormTimer(this, QStringLiteral("Timer2"), 100, false);
    Timer3 = new FormTimer(this, QStringLiteral("Timer3"), 500, false);
    connect(Timer1, &FormTimer::Timer, this, [this] { Timer1_Timer(); });
    connect(Timer2, &FormTimer::Timer, this, [this] { Timer2_Timer(); });
    connect(Timer3, &FormTimer::Timer, this, [this] { Timer3_Timer(); });
    // What shows the link's state follows its owner.
    ControllerLink &link = controllerLink();
    // Each change of the link's state updates the Suspend/Resume caption and whether the run
    // buttons can be used.
    connect(&link, &ControllerLink::changed, this, [this] { followLink(); });
    connect(&link, &ControllerLink::lost, this, [this](const QString &why) {
        // Values read earlier are marked stale on every way the link ends: lost, closed or
        // suspended.
        markValuesStale();
        // A deliberate reconnect is no failure to report.
        if (why.isEmpty()) return;
        const QString text = QStringLiteral("Connection lost - ") + why;
        showLinkDown(text);
        setDdeMessage(text);
    });
    connect(&link, &ControllerLink::closed, this, [this](const QString &text) {
        markValuesStale();
        showLinkClosed(text);
    });
    connect(&link, &ControllerLink::suspended, this, [this] { markValuesStale(); });
    connect(SuspendButton, &QPushButton::clicked, this, [this] { SuspendButton_Click(); });
    connect(StartButton, &QPushButton::clicked, this, [this] { StartButton_Click(); });
    connect(StopButton, &QPushButton::clicked, this, [this] { StopButton_Click(); });
    connect(ResetButton, &QPushButton::clicked, this, [this] { ResetButton_Click(); });
    const std::pair<SSCommand *, void (frmMain::*)()> clicks[] = {
        {AinButton, &frmMain::AinButton_Click},       {AoutButton, &frmMain::AoutButton_Click},
        {Cust1Button, &frmMain::Cust1Button_Click},   {Cust2Button, &frmMain::Cust2Button_Click},
        {FlagButton, &frmMain::FlagButton_Click},     {InputButton, &frmMain::InputButton_Click},
        {NVRamButton, &frmMain::NVRamButton_Click},   {OutputButton, &frmMain::OutputButton_Click},
        {RegisterButton, &frmMain::RegisterButton_Click}, {ServoButton, &frmMain::ServoButton_Click},
        {StatButton, &frmMain::StatButton_Click},     {TableButton, &frmMain::TableButton_Click}};
    // Structured bindings cannot be captured by a lambda before C++20, so f is copied into an
    // init-capture and each button calls its own member function.
    for (const auto &[b, f] : clicks) connect(b, &QPushButton::clicked, this, [this, f = f] { (this->*f)(); });
}

void frmMain::setStatus(const QString &text) {
    // RefreshMessage makes this text a user message, which keeps a link-down message from
    // replacing it for a while.
    Message->setText(text);
    RefreshMessage();
}

void frmMain::setLinkStatus(const QString &text) {
    // A link text shown now supersedes any queued link-down text, so the deferred timer finds
    // nothing to show. RefreshMessage is not called, so a link text never holds off another link
    // text.
    pendingLinkDown_.clear();
    Message->setText(text);
    Message->repaint();
}

void frmMain::showLinkDown(const QString &text) {
    // When no user message is being held, the failure is shown at once.
    if (!userMessageHeld()) {
        setLinkStatus(text);
        return;
    }
    pendingLinkDown_ = text;
    // The single-shot timer is created once and reused. Each call restarts it and replaces the
    // pending text, so only the latest failure is shown.
    if (!linkDownTimer_) {
        linkDownTimer_ = new QTimer(this);
        linkDownTimer_->setSingleShot(true);
        connect(linkDownTimer_, &QTimer::timeout, this, [this] {
            const QString due = std::exchange(pendingLinkDown_, QString());
            // When the timer fires, the deferred text is shown only if the status line still shows
            // the same user message and there is still no connection. Otherwise the text is
            // dropped.
            if (!due.isEmpty() && Message->text() == userMessage_ && NoComm) setLinkStatus(due);
        });
    }
    // The timer runs for the rest of the hold time, and not below zero. If messageHoldMs were 3000
    // and the message is 1200 ms old, it fires after 1800 ms.
    linkDownTimer_->start(int(std::max<qint64>(0, messageHoldMs - userMessageAge_.elapsed())));
}

// Every window writes the status line and then calls this: such a message
// answers something the user did and is kept a while from the reconnect
// failure message.
void frmMain::RefreshMessage() {
    Message->repaint();
    // The text and its age are recorded; userMessageHeld compares both to decide whether the hold
    // still applies.
    userMessage_ = Message->text();
    userMessageAge_.start();
}

bool frmMain::userMessageHeld() const {
    // The hold ends after messageHoldMs, and also as soon as some other text has replaced the
    // message in the status line.
    return !userMessage_.isEmpty() && userMessageAge_.isValid() && userMessageAge_.elapsed() < messageHoldMs &&
           Message->text() == userMessage_;
}

void frmMain::scheduleReconnect() {
    // The back-off doubles from the polling rate up to a ceiling of max(5000, rate). With a rate
    // of 25 ms the delays run 25, 50, 100 and so on up to 5000; with a rate of 8000 the first
    // delay is already at the ceiling. A step of 0 (reset by showConnected) starts the sequence
    // again.
    const int update = std::clamp(DdeUpdateMs, 10, 32000);
    const int longest = std::max(5000, update);
    reconnectStepMs_ = reconnectStepMs_ == 0 ? update : std::min(reconnectStepMs_ * 2, longest);
    reconnectDelayMs_ = reconnectStepMs_;
    Timer1->setInterval(reconnectDelayMs_);
}

void frmMain::followLink() {
    // While the link waits for the user (monitoring suspended), the button offers Resume in dark
    // green and Start, Stop and Reset are disabled.
    const bool waits = controllerLink().waitsForUser();
    SuspendButton->setCaption(waits ? QStringLiteral("Resume Monitoring") : QStringLiteral("Suspend Monitoring"));
    SuspendButton->setForeColor(waits ? ColourDarkGreen : ColourRed);
    for (SSCommand *b : {StartButton, StopButton, ResetButton}) b->setEnabled(!waits);
}

// ---- Connection manager ------------------------------------------------------

bool frmMain::applyIdentity(const ControllerIdentity &id) {
    ControllerLink &link = controllerLink();
    // The link is marked unidentified first, so any early return below leaves it unidentified. It
    // is marked identified only at the end.
    link.markIdentified(false);
    if (!id.answered) return false;
    ControllerModel = id.model;
    EaType = id.eaType;
    const OrvComm::ZQ_IO_COUNT &c = id.counts;
    // The seven counts are checked in the order of the globals they fill; one count outside
    // int16_t ends the identification with no count stored.
    const int32_t v[7] = {c.flags, c.inputs, c.outputs, c.steppers, c.servos, c.analogInputs, c.analogOutputs};
    // A count that does not fit its 16 bits leaves the controller unknown.
    for (int32_t x : v)
        if (x < INT16_MIN || x > INT16_MAX) return false;
    NumFlags = int16_t(v[0]);
    NumDigitalInputs = int16_t(v[1]);
    NumDigitalOutputs = int16_t(v[2]);
    IoCount4 = int16_t(v[3]);
    NumServos = int16_t(v[4]);
    NumAnalogInputs = int16_t(v[5]);
    NumAnalogOutputs = int16_t(v[6]);
    const int32_t m = ControllerModel;
    // The task layout follows the model number. For example, model 7 gives {4, 32, 1024}, models
    // 10 and 11 give {8, 64, 1280}, 12 and above give {16, 128, 4096}, and any other model (such
    // as 4) gives {2, 16, 256}.
    if (m == 3 || (m >= 5 && m <= 9)) TaskLayout = {4, 32, 1024};
    else if (m == 10 || m == 11) TaskLayout = {8, 64, 1280};
    else if (m >= 12) TaskLayout = {16, 128, 4096};
    else TaskLayout = {2, 16, 256};
    // The miscellaneous counts and the status bits are stored only when the identity read asked
    // for them. The misc counts also require that their read succeeded; otherwise the previous
    // values stay.
    if (id.askedMore) {
        if (id.miscRead)
            MiscIoCount = {int16_t(id.misc.prototype), int16_t(id.misc.hsCounters), int16_t(id.misc.thumbwheels),
                           int16_t(id.misc.displays)};
        ControllerStatusBits = id.status;
        InputStatusBits = id.config;
    }
    link.markIdentified(true);
    return true;
}

// The identity is read over the current ConnectionHandle on the window thread; only the serial
// path reads it inside its SerialAttempt instead.
bool frmMain::ConfigZQComm() { return applyIdentity(readIdentity(ConnectionHandle)); }

bool frmMain::connectFailed(const QString &why) {
    // The program's first attempt fails silently; any other failure says
    // so (also one that ends after its attempt was started, from the event
    // loop, and one right after the user set up the connection).
    if (ConnectFailedBefore || ReconnectPending || !startUpAttempt_) {
        ++ConnectFailCount;
        showLinkDown(QStringLiteral("(") + str(ConnectFailCount) +
                     QStringLiteral(" ) Failed to make connection, please configure - ") + QStringLiteral(" ") + why);
    }
    // Every failure closes the link, lengthens the reconnect delay and still arms polling. The
    // result is always true, which the callers pass on as their own.
    controllerLink().close();
    ConnectFailedBefore = true;
    scheduleReconnect();
    DoEvents();
    repaint();
    DoEvents();
    repaint();
    armPollStart();
    return true;
}

bool frmMain::connectFailedOn(int32_t connection) {
    // The failure text is read for the given connection before connectFailed closes the link.
    return connectFailed(controllerLink().fetchFailure(connection));
}

void frmMain::abandonAttempt() {
    // Raising attempt_ makes every callback that captured the previous value return without
    // acting.
    ++attempt_;
    if (probe_) {
        // The probe's signals are cut before it is deleted later, so an answer already queued
        // cannot reach this window.
        probe_->disconnect(this);
        probe_->deleteLater();
        probe_ = nullptr;
    }
    if (serial_) {
        // Waits for the request under way, at the most.
        serial_->abandon();
        serial_->deleteLater();
        serial_ = nullptr;
    }
}

void frmMain::waitForAttempt() {
    // Returns at once when no probe or serial attempt is under way.
    if (!attemptPending()) return;
    // Every attempt ends by itself: the probe has its deadline, the serial
    // attempt its five rates. (Not an event loop of its own: one would end
    // at once once the program has been told to quit.)
    while (attemptPending()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

void frmMain::placeConfiguredLink() {
    ControllerLink::Place place;
    // CommPort 0 is raw Ethernet, 1 is UDP on port 3000, 2 is TCP on port 6000, and 3 or higher is
    // a serial port numbered CommPort - 2; for example, CommPort 3 is shown as "on COM1".
    if (CommPort == 0) {
        place = {QStringLiteral("at node ") + num(TargetNode), QStringLiteral("adapter ") + num(AdapterIndex),
                 QStringLiteral("node ") + num(TargetNode)};
    } else if (CommPort == 1 || CommPort == 2) {
        const QString ip = ControllerIP.trimmed();
        place = {(CommPort == 1 ? QStringLiteral("at UDP ") + ip + QStringLiteral(":3000")
                                : QStringLiteral("at TCP ") + ip + QStringLiteral(":6000")),
                 QString(), ip};
    } else {
        const QString device = ControllerLink::serialDevice(CommPort - 2);
        place = {QStringLiteral("on COM") + num(CommPort - 2), device, device};
    }
    controllerLink().setPlace(place);
}

bool frmMain::CheckComm() {
    ControllerLink &link = controllerLink();
    abandonAttempt();
    // Only the first call after Form_Load sets firstAttempt_ counts as the start-up attempt;
    // std::exchange clears the flag so every later attempt reports its failures.
    startUpAttempt_ = std::exchange(firstAttempt_, false);
    link.markReconnecting();
    // An open connection is closed before a new one is tried; a failed close is reported like a
    // failed connection.
    if (ConnectionHandle != 0 && !closeCurrentLink()) return connectFailed(link.lastFailure());
    // While monitoring is suspended nothing is opened, and the result is false.
    if (MonitoringSuspended) return false;
    placeConfiguredLink();
    link.noteFailure(QString());  // this attempt's failure, or none

    // A value means the attempt has already ended or goes on from the event loop (probe or
    // serial). nullopt means a raw Ethernet link opened here, so the identity is read now.
    if (const auto early = openConfiguredLink()) return *early;
    return finishAttempt(ConfigZQComm());
}

bool frmMain::finishAttempt(bool ok) {
    // The result is true after a failure, and false when the link is up or was closed because
    // monitoring was suspended.
    if (!ok) return connectFailedOn(ConnectionHandle);
    // The user may have suspended monitoring while events ran: the link
    // stays as the user left it.
    if (MonitoringSuspended) {
        controllerLink().close();
        return false;
    }
    showConnected();
    armPollStart();
    return false;
}

// After every attempt Timer3 starts polling, unless the setup window is open.
void frmMain::armPollStart() {
    // While the setup window is open, polling is not armed at all.
    if (SetupOpen) return;
    PollStartPending = true;
    Timer3->setEnabled(true);
}

bool frmMain::closeCurrentLink() {
    ControllerLink &link = controllerLink();
    const int32_t handle = ConnectionHandle;
    // Only a failed close reads the failure for the old handle and marks the link dropped; the
    // caller then reports that failure.
    if (link.close(true)) return true;
    // The reason, before the connection is dropped.
    link.fetchFailure(handle);
    link.markDropped();
    return false;
}

std::optional<bool> frmMain::openConfiguredLink() {
    try {
        if (CommPort == 0) return openRawEthernetLink();
        if (CommPort == 1 || CommPort == 2) return openNetLink();
        return openSerialLink();
    } catch (const std::exception &e) {
        // An exception thrown before any connection existed ends the attempt as a failure. With a
        // handle already open, the code falls through to nullopt and CheckComm goes on to read the
        // identity.
        if (ConnectionHandle == 0) return connectFailed(controllerLink().describe(0, describeException(e)));
    }
    return std::nullopt;
}

std::optional<bool> frmMain::openRawEthernetLink() {
    ControllerLink &link = controllerLink();
    const int attempt = attempt_;
    // Up to 50 adapters are listed. count goes in as the capacity of both arrays.
    uint32_t addresses[50] = {};
    int32_t indexes[50] = {};
    int32_t count = 50;
    OrvComm::ZqGetAvailableAdaptersIPList(addresses, indexes, &count);
    DoEvents();
    OrvComm::ZqSetAdapter(AdapterIndex);
    repaint();
    DoEvents();
    // The 0.1 s pause and the event pumping let the adapter change settle, but they also let other
    // events run, hence the check below.
    Pause(0.1f);
    // Events ran: the user may have suspended monitoring, or another
    // attempt has begun. This one ends without touching the link.
    if (attempt != attempt_ || MonitoringSuspended) return bool(NoComm);
    if (!link.open([] { return OrvComm::ZqOpenConnection(ZQ_TYPE_RAW_ETHERNET, HostNode, TargetNode); }))
        return connectFailed(link.lastFailure());
    // The timeout is set before the first request, so the test read of register 1 below waits no
    // longer than the configured time.
    OrvComm::ZqSetConnectionTimeout(ConnectionHandle, usableTimeout(TimeoutMs));
    int32_t value = 0;
    // The reason is the connection's own, read before it is closed.
    if (OrvComm::ZqGetRegister(ConnectionHandle, 1, &value) != 1) return connectFailedOn(ConnectionHandle);
    // nullopt tells CheckComm to read the identity over the link just opened.
    return std::nullopt;
}

std::optional<bool> frmMain::openNetLink() {
    // An empty or invalid address opens nothing (it would be the broadcast
    // address on the wire).
    const auto address = netAddress(ControllerIP);
    // An address that cannot be parsed fails the attempt at once; no probe is started.
    if (!address) return connectFailed(QStringLiteral("No usable controller IP address"));
    // The library is asked to open the link only once the controller has
    // answered the probe; until then the window goes on.
    probe_ = new LinkProbe(CommPort == 1 ? LinkProbe::Kind::Udp : LinkProbe::Kind::Tcp,
                           QHostAddress(ControllerIP.trimmed()), usableTimeout(TimeoutMs), this);
    // The attempt number is captured so that an answer or failure arriving after abandonAttempt or
    // a newer CheckComm is ignored.
    const int attempt = attempt_;
    connect(probe_, &LinkProbe::answered, this, [this, attempt] {
        if (attempt != attempt_) return;
        // The probe is deleted later because this code runs inside the probe's own signal.
        probe_->deleteLater();
        probe_ = nullptr;
        probeAnswered();
    });
    connect(probe_, &LinkProbe::failed, this, [this, attempt](const QString &why) {
        if (attempt != attempt_) return;
        probe_->deleteLater();
        probe_ = nullptr;
        connectFailed(why);
    });
    probe_->start();
    // true here means the attempt goes on from the event loop; probeAnswered or connectFailed ends
    // it.
    return true;
}

void frmMain::probeAnswered() {
    ControllerLink &link = controllerLink();
    // Meanwhile the user may have suspended monitoring.
    if (MonitoringSuspended || ConnectionHandle != 0) return;
    // The address is parsed again when the answer arrives, and the attempt fails if the text is no
    // longer an address.
    const auto address = netAddress(ControllerIP);
    if (!address) {
        connectFailed(QStringLiteral("No usable controller IP address"));
        return;
    }
    const bool opened = CommPort == 1 ? link.open([&] { return OrvComm::ZqOpenConnection(ZQ_TYPE_UDP, 0, *address); })
                                      : link.open([&] {
                                            return OrvComm::ZqOpenNetConnection(ZQ_TYPE_TCP, 0, *address,
                                                                                uint32_t(usableTimeout(TimeoutMs)));
                                        });
    if (!opened) {
        connectFailed(link.lastFailure());
        return;
    }
    // Only the TCP open resets the shown failure count here.
    if (CommPort == 2) ConnectFailCount = 0;
    // A failure to set the timeout does not stop the attempt.
    ignoring([] { OrvComm::ZqSetConnectionTimeout(ConnectionHandle, usableTimeout(TimeoutMs)); });
    finishAttempt(ConfigZQComm());
}

std::optional<bool> frmMain::openSerialLink() {
    ControllerLink &link = controllerLink();
    // Opening the port and setting its rate ask nothing of the controller;
    // a port that cannot be had ends the attempt at once.
    const int32_t handle = OrvComm::ZqOpenConnection(ZQ_TYPE_SERIAL, CommPort - 2, 0);
    // A handle of 0 means the port could not be opened; the failure is read for connection 0.
    if (handle == 0) return connectFailed(link.fetchFailure(0));
    // The port is set to BaudRate with 8 data bits. If that fails, the reason is read before the
    // handle is closed, since closing could replace it.
    if (OrvComm::ZqInitConnection(handle, BaudRate, 0, 8, 0) != 1) {
        const QString reason = link.fetchFailure(handle);
        ignoring([handle] { OrvComm::ZqCloseConnection(handle); });
        return connectFailed(reason);
    }
    OrvComm::ZqSetConnectionTimeout(handle, usableTimeout(TimeoutMs));
    AutoBaudSearch = true;
    // The requests, the baud search included, go out off the window
    // thread: the window waits for none of them. The connection is the
    // attempt's until it ends.
    serial_ = new SerialAttempt(handle, usableTimeout(TimeoutMs), this);
    connect(serial_, &SerialAttempt::finished, this, [this](const SerialAttempt::Outcome &outcome) {
        serial_->deleteLater();
        serial_ = nullptr;
        serialAttemptEnded(outcome);
    });
    serial_->start();
    return true;
}

void frmMain::serialAttemptEnded(const SerialAttempt::Outcome &outcome) {
    ControllerLink &link = controllerLink();
    // A handle of 0 means the attempt failed. A known error code and text are copied into
    // ErrorInfo, and qstrncpy truncates the text to the buffer and ends it with a nul.
    if (outcome.handle == 0) {
        if (outcome.errorKnown) {
            ErrorInfo.code = outcome.errorCode;
            qstrncpy(ErrorInfo.text, outcome.errorText.toLatin1().constData(), sizeof ErrorInfo.text);
        }
        connectFailed(link.describe(outcome.errorCode, outcome.errorText));
        return;
    }
    // The link takes over the handle before the identity is applied, so a failure below closes it
    // through connectFailed.
    link.adopt(outcome.handle);
    if (!applyIdentity(outcome.identity)) {
        connectFailed(link.describe(0, QStringLiteral("The controller's I/O counts are out of range")));
        return;
    }
    // A rate found by the baud search replaces the configured rate, which is then saved at unload.
    if (outcome.searchedBaud != 0) BaudRate = outcome.searchedBaud;
    finishAttempt(true);
}

QString frmMain::connectedStatus() const {
    if (CommPort == 0) return QStringLiteral("Connected to Node ") + num(TargetNode);
    if (CommPort == 1 || CommPort == 2) {
        QString status = (CommPort == 1 ? QStringLiteral("Connected to UDP ") : QStringLiteral("Connected to TCP/IP ")) +
                         ControllerIP.trimmed();
        // The resolved name is added only when no host lookup is still running.
        if (!ResolvingHost) status += QStringLiteral(" - ") + ControllerIPText;
        return status;
    }
    return QStringLiteral("Connected to COMM") + num(CommPort - 2) + QStringLiteral(" Baud ") + num(BaudRate);
}

namespace {
// A window captioned with the connection: its title, and the window itself
// (reached only when captioned, since touching a window loads it).
struct CaptionedWindow {
    const char *title;
    // A function pointer rather than a Form reference, so that a window is reached, and therefore
    // loaded, only when it is captioned.
    Form &(*window)();
    // When null, the window is always captioned.
    const bool *onlyWhen = nullptr;  // captioned only while this flag is set
};

template <class T> Form &windowOf() { return form<T>(); }

void captionWindows(std::initializer_list<CaptionedWindow> windows) {
    for (const CaptionedWindow &w : windows)
        if (!w.onlyWhen || *w.onlyWhen) w.window().setCaption(QString::fromLatin1(w.title) + ConnectionTitle);
}
}  // namespace

void frmMain::showConnected() {
    const QString status = connectedStatus();
    setLinkStatus(status);
    // A successful connection resets the back-off, so the next loss starts again from the polling
    // rate.
    reconnectStepMs_ = 0;
    reconnectDelayMs_ = 0;
    // mid(13) drops the 13 characters of "Connected to ": for example, "Connected to Node 4" gives
    // the title " - Node 4".
    ConnectionTitle = QStringLiteral(" - ") + status.mid(13);
    setCaption(MainTitle + ConnectionTitle);
    setDdeMessage(status);
    // Custom screens are captioned only while loaded, so that captioning does not load them.
    captionWindows({{"Analog Inputs", windowOf<frmAnalIn>},
                    {"Analog Outputs", windowOf<frmAnalOut>},
                    {"Custom Screen 1", windowOf<frmCustom1>, &Custom1Loaded},
                    {"Custom Screen 2", windowOf<frmCustom2>, &Custom2Loaded}});
    CheckCustomRowsLater();
    DdeUpdateMs = std::clamp(DdeUpdateMs, 10, 32000);
    // Timer1 returns from the reconnect delay to the polling rate, clamped to 10..32000 ms.
    Timer1->setInterval(DdeUpdateMs);
    // Refused when the user suspended monitoring meanwhile: the link stays so.
    if (!controllerLink().markUp()) controllerLink().close();
    captionWindows({{"DDE Screen", windowOf<frmDDE>},
                    {"Digital Inputs", windowOf<frmDigIn>},
                    {"Digital Outputs", windowOf<frmDigOut>},
                    {"Motors/Servos", windowOf<frmServo>},
                    {"NVRegisters", windowOf<frmRam>},
                    {"Step Status", windowOf<frmStatus>},
                    {"Flags", windowOf<frmFlag>},
                    {"Registers", windowOf<frmReg>}});
}

void frmMain::Timer2_Timer() {
    // While a transfer holds the link the reconnect waits for its end.
    if (!ReconnectPending || controllerLink().busy()) return;
    Message->setText(QString());
    frmSetup &setup = form<frmSetup>();
    // Bumping the number in the setup window's txtResolveIP box starts resolving the controller
    // address again, as setConfiguredConnectionTitle does at start-up.
    setup.txtResolveIP->setText(num(setup.txtResolveIP->text().toLongLong() + 1));
    resetReconnectBackOff();
    // A reconnect requested while suspended runs the suspend button's handler instead of a
    // connection attempt.
    if (MonitoringSuspended) SuspendButton_Click();
    else CheckComm();
    // An attempt that goes on from the event loop says so until it ends.
    if (attemptPending() && Message->text().isEmpty()) setLinkStatus(QStringLiteral("Establishing Connection"));
    // The request is cleared and Timer2 stopped after one run, so each request makes a single
    // attempt.
    ReconnectPending = false;
    Timer2->setEnabled(false);
}

void frmMain::Timer3_Timer() {
    // Timer3 acts once: it enables polling, then disables itself until armPollStart arms it again.
    if (!PollStartPending) return;
    Timer1->setEnabled(true);
    PollStartPending = false;
    Timer3->setEnabled(false);
}

// ---- Version test -----------------------------------------------------------------

int16_t frmMain::VersionAbove3030(const QString &fileName) {
    // Only file names in the form liborvcomm.so.A.B.C with an optional .D are compared.
    static const QRegularExpression re(QStringLiteral("^liborvcomm\\.so\\.(\\d+)\\.(\\d+)\\.(\\d+)(?:\\.(\\d+))?$"));
    const auto m = re.match(QFileInfo(fileName).fileName());
    if (!m.hasMatch()) return 0;
    const int16_t want[4] = {3, 0, 3, 0};
    for (int i = 0; i < 4; ++i) {
        // A missing fourth part counts as 0. The result is 1 at the first part that differs and is
        // greater, so "liborvcomm.so.3.0.3.1" gives 1, while "liborvcomm.so.3.0.3" (equal) and
        // "liborvcomm.so.2.9.9" give 0.
        const int16_t part = int16_t(m.captured(i + 1).isEmpty() ? 0 : m.captured(i + 1).toInt());
        if (part != want[i]) return part > want[i] ? 1 : 0;
    }
    return 0;
}

int16_t frmMain::SelectCommFunction() {
    try {
        // A library that cannot be loaded, or any other std::exception, gives 0, as does a path
        // that does not exist.
        OrvComm::ensureLoaded();
        const QString path = OrvComm::loadedLibraryPath();
        if (path.isEmpty() || !QFileInfo::exists(path)) return 0;
        // The loaded name is usually the soname link: follow it to the file.
        return VersionAbove3030(QFileInfo(path).canonicalFilePath());
    } catch (const std::exception &) {
        return 0;
    }
}

// ---- Start-up and shut-down ------------------------------------------------------

namespace {
// The start-up steps of the main window that only touch the program's state.

void readCommunicationSettings() {
    // Two sets of defaults apply. A missing key inside the section takes the default beside it
    // (for example 19200 baud), while an unreadable section takes the values in the block below
    // (9600 baud).
    if (!readSettingsSection(QStringLiteral("Communications"), QStringLiteral("Communications"), [](int32_t key) {
            if (!QueryLongValue(key, QStringLiteral("BAUD Rate"), BaudRate)) BaudRate = 19200;
            if (!QueryLongValue(key, QStringLiteral("COMM Port"), CommPort)) CommPort = 3;
            if (!QueryLongValue(key, QStringLiteral("Host"), HostNode)) HostNode = 32767;
            if (!QueryLongValue(key, QStringLiteral("Target"), TargetNode)) TargetNode = 1;
            if (!QueryLongValue(key, QStringLiteral("Adapter"), AdapterIndex)) AdapterIndex = 1;
            if (!QueryStringValue(key, QStringLiteral("IP Address"), ControllerIPText)) ControllerIP.clear();
            if (!QueryLongValue(key, QStringLiteral("Timeout"), TimeoutMs)) TimeoutMs = 300;
            // A stored timeout of 0 becomes 350 ms, and usableTimeout then adjusts whatever value
            // results.
            if (TimeoutMs == 0) TimeoutMs = 350;
            TimeoutMs = usableTimeout(TimeoutMs);
        })) {
        BaudRate = 9600;
        CommPort = 3;
        HostNode = 999;
        TargetNode = 0;
        ControllerIP.clear();
        TimeoutMs = 250;
    }
}

// The caption of the configured connection until CheckComm has made it;
// for a network link this starts resolving the controller address.
void setConfiguredConnectionTitle() {
    if (CommPort == 0) {
        ConnectionTitle = QStringLiteral(" - Node ") + num(TargetNode);
    } else if (CommPort == 1 || CommPort == 2) {
        frmSetup &setup = form<frmSetup>();
        // For a network link, the address is resolved in the setup window; the title shows the
        // name only once no lookup is running.
        setup.txtResolveIP->setText(num(setup.txtResolveIP->text().toLongLong() + 1));
        ConnectionTitle = (CommPort == 1 ? QStringLiteral(" - UDP ") : QStringLiteral(" - TCP/IP ")) + ControllerIP.trimmed();
        if (!ResolvingHost) ConnectionTitle += QStringLiteral(" - ") + ControllerIPText;
    } else {
        ConnectionTitle = QStringLiteral(" - COMM ") + num(CommPort - 2) + QStringLiteral(" Baud ") + num(BaudRate);
    }
}

void readDdeSettings() {
    if (!readSettingsSection(QStringLiteral("DDE Setup"), QStringLiteral("DDE Setup"), [](int32_t key) {
            if (!QueryLongValue(key, QStringLiteral("Block 50 Address"), DdeBlock50Address)) DdeBlock50Address = 0;
            if (!QueryLongValue(key, QStringLiteral("Flag"), DdeServing)) DdeServing = 0;
            if (!QueryLongValue(key, QStringLiteral("Flag Address"), DdeFlagAddress)) DdeFlagAddress = 1;
            if (!QueryLongValue(key, QStringLiteral("Register Address"), DdeRegisterAddress)) DdeRegisterAddress = 1;
            // A missing Update key gives 25 ms, while an unreadable section gives 1000 ms; any
            // stored value below 10 is raised to 10.
            if (!QueryLongValue(key, QStringLiteral("Update"), DdeUpdateMs)) DdeUpdateMs = 25;
            if (DdeUpdateMs < 10) DdeUpdateMs = 10;
        })) {
        DdeBlock50Address = 0;
        DdeServing = 0;
        DdeFlagAddress = 1;
        DdeRegisterAddress = 1;
        DdeUpdateMs = 1000;
    }
}

void readFileSettings() {
    if (!readSettingsSection(QStringLiteral("Files"), QStringLiteral("Files"), [](int32_t key) {
            if (!QueryStringValue(key, QStringLiteral("Custom Screen 1"), CustomScreen1Path)) CustomScreen1Path.clear();
            if (!QueryStringValue(key, QStringLiteral("Custom Screen 2"), CustomScreen2Path)) CustomScreen2Path.clear();
            if (!QueryStringValue(key, QStringLiteral("Data Table"), DataTablePath)) DataTablePath.clear();
            // A symbol file path already set before the settings are read is kept; the stored path
            // is read only when none is set, and the fallback below leaves it alone.
            if (SymbolFilePath.isEmpty() && !QueryStringValue(key, QStringLiteral("Symbol Table"), SymbolFilePath))
                SymbolFilePath.clear();
        })) {
        CustomScreen1Path.clear();
        CustomScreen2Path.clear();
        DataTablePath.clear();
    }
}

// Offers the remembered files, then builds the symbol database from the
// symbol file in use.
void openRememberedFiles() {
    // The files window is shown modally only when at least one file is remembered, so start-up
    // waits for the user there.
    if (!CustomScreen1Path.isEmpty() || !CustomScreen2Path.isEmpty() || !SymbolFilePath.isEmpty() ||
        !DataTablePath.isEmpty())
        form<frmFiles>().ShowModal();

    // The import goes on a slice at a time while the main window shows.
    // Nothing is reported here: a file that cannot be read leaves no
    // database and the windows with their default names.
    QString why;
    // The failure text is discarded on purpose, as the comment above explains.
    if (!SymbolFilePath.isEmpty()) SymbolImport::start(SymbolFilePath, SymbolImport::Origin::StartUp, why);
}

// Nothing is known of the controller until ConfigZQComm has asked it.
void resetControllerDescription() {
    NumFlags = NumDigitalInputs = NumDigitalOutputs = IoCount4 = NumServos = NumAnalogInputs = NumAnalogOutputs = 0;
    MiscIoCount = {};
    TaskLayout = {};
    RegisterLimit = 40000;
    // Bits 0 to 30 weigh 2^i and bit 31 weighs -2^31, so the weights of a 32-bit word sum to its
    // signed two's-complement value.
    for (int i = 0; i < 31; ++i) BitWeights[i] = float(1u << i);
    BitWeights[31] = -2147483648.0f;
    for (auto *rows : {&Custom1Rows, &Custom2Rows})
        for (auto &r : *rows) r = CustomResourceRow{QStringLiteral("Not Selected"), 0, 1};
}
}  // namespace

void frmMain::Form_Load() {
    ConnectFailedBefore = false;
    controllerLink().markStart();
    followLink();
    Message->setText(QString());
    // CommError starts set; nothing in this window clears it before the first attempt.
    CommError = true;

    // The settings are read before the caption, because the caption is built from the
    // communication settings just read.
    readCommunicationSettings();
    setConfiguredConnectionTitle();
    readDdeSettings();
    readFileSettings();
    readWindowPlacement();
    openRememberedFiles();

    // Touching frmDDE loads it, so the DDE window exists before the first attempt, which may
    // update it through setDdeMessage.
    form<frmDDE>();
    DoEvents();
    setCaption(MainTitle + ConnectionTitle);

    // Old counts are cleared before the first attempt, so nothing describes the controller until
    // ConfigZQComm succeeds.
    resetControllerDescription();
    // Marks the next CheckComm as the start-up attempt, whose failure is not reported.
    firstAttempt_ = true;
    CheckComm();
}

void frmMain::readWindowPlacement() {
    // The starting values apply only when the section cannot be read. A missing Left key inside
    // the section gives 1236, not the 2036 used when the section is unreadable.
    int32_t top = 1008, left = 2036, height = 8000, width = 11000;
    readSettingsSection(QStringLiteral("Main"), QStringLiteral("Main"), [&](int32_t key) {
        if (!QueryLongValue(key, QStringLiteral("Top"), top)) top = 1008;
        if (!QueryLongValue(key, QStringLiteral("Left"), left)) left = 1236;
        if (!QueryLongValue(key, QStringLiteral("Height"), height)) height = 8000;
        if (!QueryLongValue(key, QStringLiteral("Width"), width)) width = 11000;
        int32_t q600 = 0;
        // Q600 support can only be switched on here, never off.
        if (QueryLongValue(key, QStringLiteral("Q600 Support"), q600) && q600 == 1) Q600Support = true;
    });
    setTop(top);
    setLeft(left);
    setHeight(height);
    setWidth(width);
}

namespace {
// The shut-down steps of the main window.

// Unloads every other window, each saving its own settings; False when a
// custom window stays open.
bool unloadAllWindows() {
    // Each window saves its own settings as it unloads.
    unloadForm<frmReg>();
    unloadForm<frmRam>();
    unloadForm<frmDigIn>();
    unloadForm<frmAnalIn>();
    unloadForm<frmFlag>();
    unloadForm<frmDigOut>();
    unloadForm<frmAnalOut>();
    unloadForm<frmServo>();
    unloadForm<frmServo2>();
    // A custom window whose changes could not be saved stays open, and so
    // does the program.
    if (!unloadForm<frmCustom1>() || !unloadForm<frmCustom2>()) return false;
    unloadForm<frmStatus>();
    unloadForm<frmTable>();
    unloadForm<frmSetup>();
    unloadForm<frmDDE>();
    unloadForm<frmProgFlash>();
    unloadForm<frmLoadMain>();
    unloadForm<frmFile>();
    return true;
}

void closeLinkAndSymbols() {
    // A failed close only shows a message; shut-down goes on.
    if (!controllerLink().close()) MsgBox(QStringLiteral("Failed to CLOSE network!"));
    // A running symbol import is cancelled before the database is closed, so it cannot write into
    // a closed database.
    if (SymbolImport *import = SymbolImport::running()) import->cancel();
    CloseSymbolDatabase();
}

void writeCommunicationSettings() {
    writeSettingsSection(QStringLiteral("Communications"), QStringLiteral("Conmmunications"),
                         QStringLiteral("Communication"), [](int32_t key) {
                             SetLongValue(key, QStringLiteral("BAUD Rate"), BaudRate);
                             SetLongValue(key, QStringLiteral("COMM Port"), CommPort);
                             SetLongValue(key, QStringLiteral("Host"), HostNode);
                             SetLongValue(key, QStringLiteral("Target"), TargetNode);
                             SetStringValue(key, QStringLiteral("IP Address"), ControllerIPText);
                             SetLongValue(key, QStringLiteral("Timeout"), TimeoutMs);
                             SetLongValue(key, QStringLiteral("Adapter"), AdapterIndex);
                         });
}

void writeDdeSettings() {
    writeSettingsSection(QStringLiteral("DDE Setup"), QStringLiteral("DDE Setup"), QStringLiteral("DDE Setup"),
                         [](int32_t key) {
                             SetLongValue(key, QStringLiteral("Block 50 Address"), DdeBlock50Address);
                             SetLongValue(key, QStringLiteral("Flag"), DdeServing);
                             SetLongValue(key, QStringLiteral("Flag Address"), DdeFlagAddress);
                             SetLongValue(key, QStringLiteral("Register Address"), DdeRegisterAddress);
                             SetLongValue(key, QStringLiteral("Update"), DdeUpdateMs);
                         });
}

void writeFileSettings() {
    writeSettingsSection(QStringLiteral("Files"), QStringLiteral("File"), QStringLiteral("File"), [](int32_t key) {
        SetStringValue(key, QStringLiteral("Custom Screen 1"), CustomScreen1Path);
        SetStringValue(key, QStringLiteral("Custom Screen 2"), CustomScreen2Path);
        SetStringValue(key, QStringLiteral("Data Table"), DataTablePath);
        SetStringValue(key, QStringLiteral("Symbol Table"), SymbolFilePath);
    });
}
}  // namespace

void frmMain::Form_Unload(int &cancel) {
    try {
        // A window that stays open cancels the close, and nothing below runs.
        if (!unloadAllWindows()) {
            cancel = 1;
            return;
        }
        // The timers are stopped and any attempt abandoned first, so no poll, reconnect or late
        // callback touches the link while it closes.
        Timer1->setEnabled(false);
        Timer2->setEnabled(false);
        Timer3->setEnabled(false);
        abandonAttempt();
        closeLinkAndSymbols();
        writeCommunicationSettings();
        writeDdeSettings();
        writeFileSettings();
        writeWindowPlacement();
    } catch (const std::exception &) {
        // An error stops the remaining steps, but the program still exits.
        MsgBox(QStringLiteral("Error CLOSING ORV Monitor !!!"));
    }
    // Closing the main window ends the program.
    QCoreApplication::exit(0);
}

void frmMain::writeWindowPlacement() {
    int32_t top = 1008, left = 1236, height = 8000, width = 10000;
    // Only a normal window stores its own position and size; minimized or maximized, the defaults
    // above are written instead.
    if (WindowState() == wsNormal) {
        top = Top();
        left = Left();
        height = Height();
        width = Width();
    }
    writeSettingsSection(QStringLiteral("Main"), QStringLiteral("Main"), QStringLiteral("Main"), [&](int32_t key) {
        SetLongValue(key, QStringLiteral("Top"), top);
        SetLongValue(key, QStringLiteral("Left"), left);
        SetLongValue(key, QStringLiteral("Height"), height);
        SetLongValue(key, QStringLiteral("Width"), width);
        // The Q600 key is written only when support is on, so a value of 0 is never stored.
        if (Q600Support) SetLongValue(key, QStringLiteral("Q600 Support"), 1);
    });
}
