// The communication setup window: the connection kind and its settings, what
// the last connection check learnt about the controller (its counts and
// architecture), its run state as read now, the controller's own network
// addresses and its run-control input configuration.
//
// The window keeps no settings of its own: it loads its fields from the
// connection globals, writes edits back into them and, on closing, hands the
// reconnection to the main window. Two hidden fields serve the rest of the
// program: writing into txtLoadCommand reloads the window, and raising the
// counter in txtResolveIP resolves the typed address into ControllerIP.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/controls.h"
#include "core/forms.h"

class QVBoxLayout;

class frmSetup : public Form {
    Q_OBJECT
public:
    frmSetup();

    // Connection group.
    QComboBox *Combo1 = nullptr;  // connection kind; list index = CommPort
    QComboBox *Combo2 = nullptr;  // serial baud rate
    QLineEdit *Text3 = nullptr;   // controller IP address or host name
    QCheckBox *chkSearch = nullptr;
    QLineEdit *Text1 = nullptr;      // host node
    QLineEdit *Text2 = nullptr;      // target node
    QLineEdit *txtAdapter = nullptr;  // network adapter
    QLineEdit *Text4 = nullptr;      // timeout (ms)
    QPushButton *ExitButton = nullptr;

    // Controller information and input status groups.
    QGroupBox *InfoFrame = nullptr;
    QGroupBox *InputFrame = nullptr;
    std::array<QLabel *, 12> Label14{};
    std::array<SSCommand *, 4> Command3d1{};
    std::array<QLabel *, 4> Label19{};

    // The controller network address panel.
    QGroupBox *Frame1 = nullptr;
    std::array<QLineEdit *, 13> txtAddress{};  // 0..11 octets, 12 the node
    QLabel *lblMacID = nullptr;
    QPushButton *cmdLoadIP = nullptr;

    // Hidden service fields.
    QLineEdit *txtResolveIP = nullptr;
    QLineEdit *txtLoadCommand = nullptr;

    // Frame1's height in twips: 255 closed, 2500 open.
    int32_t Frame1Height() const { return frame1Height_; }

    // True when the text is a dotted IPv4 address: no dot first or last,
    // only digits and dots, three dots, each group 0..255 (empty reads 0).
    static bool IsIP(const QString &text);
    // Derives ControllerIPText, ControllerIP and ResolvingHost from the
    // address field; a text that gives no usable address leaves ControllerIP
    // empty, so that nothing is opened.
    void ResolveAddress();
    // Fills the address panel from the controller.
    void GetAddresses();

    // The window shows the run state and input configuration of a
    // controller that has them (an identified EA controller), and is on the
    // screen: reading them now means something.
    bool ShowsControllerState() const;
    // Reads the controller's status and configuration words now and shows
    // them; a word that could not be read shows "*". False when a read
    // failed (the caller judges what that means for the link); true also
    // when there is nothing to read.
    bool ReadControllerState();
    // The same outside the polling tick, while the window is shown: with
    // the link down or held by a transfer the state shows "*", and a read
    // that fails with the link's fault marks the link lost.
    void RefreshControllerState();

    void Combo1_Click();
    void Combo2_Click();
    void ExitButton_Click();
    void Frame1_Click();
    void cmdLoadIP_Click();
    void Command3d1_Click(int index);

protected:
    void buildControls() override;
    void Form_Load() override;
    void Form_Unload(int &cancel) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The connection settings as they stood when the load procedure last ran.
    struct Snapshot {
        int32_t commPort = 0;
        int32_t baudRate = 0;
        QString controllerIP;
        int32_t targetNode = 0;
        int32_t hostNode = 0;
    };

    void loadProcedure();
    void enableByKind();
    void showControllerInfo();
    void showInputConfiguration(bool known);
    // The run-state labels: the texts of a status word read now, "*" for
    // none, or the unknown wording for a controller without a run state.
    void showRunState(std::optional<int32_t> status);
    // The state read is no longer current (the link went, or is held).
    void showStateUnread();
    // The steps of buildControls, in the window's order.
    void buildConnectionGroup(QVBoxLayout *outer);
    void buildInfoFrame(QVBoxLayout *outer);
    void buildInputFrame(QVBoxLayout *outer);
    void buildAddressPanel();
    void wireAddressBoxes();
    void buildServiceFields();
    void wireChoices();
    void placeFrame1();
    void setAddressFromBoxes();
    // A failed write of the address panel, in a box.
    void reportFailure(const QString &text);
    // The toggle of input i from InputStatusBits, while the link holds.
    void showInput(int i);
    // The outcome of a toggle's configuration write, in the status line.
    void configStatus(const QString &text);
    // The time-out typed into its field (the one in use when nothing was
    // typed), or nothing (and a box saying so) when the field holds no
    // whole number of milliseconds it takes.
    std::optional<int32_t> typedTimeout();
    void nodeField(QLineEdit *field, std::function<void()> enter);
    // The whole number from 1 to most typed into a node or adapter field;
    // anything else changes nothing: the field shows inForce again, the
    // status line says why, and nothing is returned.
    std::optional<int32_t> typedField(QLineEdit *field, const QString &name, int32_t most, int32_t inForce);
    // A change of an address panel box: typed, it stands only while it is a
    // whole number the box takes (or empty); otherwise the box's text from
    // before comes back and the status line says why.
    void addressTyped(int i);
    void hostNodeEnter();
    void commitTargetNode();
    void adapterEnter();

    Snapshot SetupSnapshot;
    std::array<QString, 13> addressShown_;  // each address box's text standing
    bool EditStarted = false;
    bool inputsKnown_ = false;  // the controller has an input configuration (EA)
    bool hasRunState_ = false;  // the controller has a run state to show (EA)
    bool configRead_ = false;   // InputStatusBits was read from the controller now
    int32_t frame1Height_ = 255;
    QWidget *frame1Slot_ = nullptr;  // Frame1's place among the groups
    QWidget *frame1Body_ = nullptr;
};
