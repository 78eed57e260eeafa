// The link badge: the first matching row of the link's health wins; the widget follows
// the model.
#include "tests/ui_operator/OperatorUiFixture.hpp"

#include "Varn/ui/operator/LinkBadge.hpp"

namespace varn::test {
namespace {

using ui::LinkBadge;
using ui::NamedColour;

// Checks the badge's choice of text, symbol and colour as a plain function of link and traffic,
// with no model or widget. The rows set several conditions at once to pin the order of precedence:
// not connected, no signal, lost rig, emergency stop, watchdog, handshaking, then healthy. A
// healthy link is green on a serial port and blue on the emulation.
TEST(LinkBadge, FirstMatchingRowWins)
{
    struct Case {
        const char* name;
        bool connected, stale, eStopped, watchdog, handshaking, mock;
        double rate;
        const char* label;
        LinkBadge::Look look;
        // Defaults to null so that rows without a lost rig can leave it out.
        const char* lostRig = nullptr;  // the emulation stands in for this port
    };
    const Case cases[] = {
        {"before the first readout", false, true, true, false, false, true, 60, "Mock Arduino",
         {"Not connected", "cable.connector.slash", NamedColour::orange}},
        {"stale wins over the stop", true, true, true, false, false, false, 60, "usbserial-1410",
         {"usbserial-1410 · NO SIGNAL", "cable.connector.slash", NamedColour::red}},
        {"stop with the watchdog", true, false, true, true, false, false, 60, "usbserial-1410",
         {"E-STOP", "cable.connector", NamedColour::red}},
        {"watchdog", true, false, false, true, true, false, 60, "usbserial-1410",
         {"WATCHDOG", "cable.connector", NamedColour::orange}},
        {"handshaking on the emulation stays orange", true, false, false, false, true, true, 60, "Mock Arduino",
         {"Mock Arduino · handshaking…", "cable.connector", NamedColour::orange}},
        {"healthy serial link", true, false, false, false, false, false, 49.6, "usbserial-1410",
         {"usbserial-1410 · 50 Hz", "cable.connector", NamedColour::green}},
        {"healthy emulation", true, false, false, false, false, true, 49.6, "Mock Arduino",
         {"Mock Arduino · 50 Hz", "cable.connector", NamedColour::blue}},
        {"a rate of zero alone is not a fault", true, false, false, false, false, false, 0, "usbserial-1410",
         {"usbserial-1410 · 0 Hz", "cable.connector", NamedColour::green}},
        {"the emulation standing in for a lost rig is no healthy link", true, false, false, false, false, true, 50,
         "Mock Arduino", {"ttyACM0 lost", "cable.connector.slash", NamedColour::orange}, "ttyACM0"},
        {"the emulation's own stop does not hide the lost rig", true, false, true, false, false, true, 50,
         "Mock Arduino", {"ttyACM0 lost", "cable.connector.slash", NamedColour::orange}, "ttyACM0"},
        {"no signal still wins", true, true, false, false, false, true, 50, "Mock Arduino",
         {"Mock Arduino · NO SIGNAL", "cable.connector.slash", NamedColour::red}, "ttyACM0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OperatorReadout::Link link;
        link.isConnected = c.connected;
        link.stale = c.stale;
        link.eStopped = c.eStopped;
        link.watchdogTripped = c.watchdog;
        link.handshakePending = c.handshaking;
        link.backendIsMock = c.mock;
        link.backendLabel = c.label;
        // Left unset for the other rows, so the badge sees no lost rig at all.
        if (c.lostRig) link.lostRigLabel = c.lostRig;
        OperatorReadout::Traffic traffic;
        // The rate is rounded for display: 49.6 reads as 50 Hz, where cutting it off would give
        // 49.
        traffic.statusRateHz = c.rate;
        const LinkBadge::Look look = LinkBadge::lookFor(link, traffic);
        // Compared field by field, so a failure shows which part of the look is wrong.
        EXPECT_EQ(look.text, c.look.text);
        EXPECT_EQ(look.symbol, c.look.symbol);
        EXPECT_EQ(look.colour, c.look.colour);
    }
}

// The same choice seen through the live widget: a readout applied to the model reaches the badge
// when the feed is flushed.
TEST_F(OperatorUiFixture, LinkBadgeFollowsTheModel)
{
    build();
    // Declared before the badge, which is built on it and so must be destroyed first.
    ui::OperatorChangeFeed feed(model());
    LinkBadge badge(model(), feed);
    // The badge has a look from construction, before any readout is applied.
    EXPECT_EQ(badge.textLabel()->text(), "Not connected");

    // Starts from the fixture's readout and changes only the fields that decide the look, ending
    // in a healthy serial link.
    OperatorReadout r = readout();
    r.link.isConnected = true;
    r.link.backendLabel = "a-very-long-serial-device-label-that-stays-on-one-line";
    r.link.backendIsMock = false;
    r.traffic.statusRateHz = 60;
    apply(r);
    // Delivers the pending change now, so the badge can be read on the next line.
    feed.flush();
    EXPECT_EQ(badge.look().colour, ui::NamedColour::green);
    // The label's text is kept whole, however long the device name is.
    EXPECT_EQ(badge.textLabel()->text(), "a-very-long-serial-device-label-that-stays-on-one-line · 60 Hz");
    // Without wrapping a long name cannot make the badge taller, and the minimum width keeps some
    // of it readable when space is short.
    EXPECT_FALSE(badge.textLabel()->wordWrap());
    EXPECT_GE(badge.textLabel()->minimumWidth(), 96);
}

}  // namespace
}  // namespace varn::test
