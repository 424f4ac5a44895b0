// The theme kit as drawn: each control rendered in a themed window in dark and
// light and with two accents, checked at known points against the colours the
// theme is meant to have (written out here as numbers, not read from the kit).

#include "Shared/Theme.h"
#include "Shared/qml/OrvaneIcon.h"
#include "Shared/qml/OrvaneThemeQml.h"
#include "support/Offscreen.h"
#include "support/Pixels.h"
#include "support/QmlScene.h"
#include "support/WaitScale.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// Returns whatever its two public fields hold, so a test picks the appearance and accent directly.
// By default it gives dark with copper.
class FixedProvider : public OrvaneThemeProvider {
public:
    AccentColorChoice accent = AccentColorChoice::copper;
    AppAppearanceMode appearance = AppAppearanceMode::dark;
    AccentColorChoice resolvedAccent() const override { return accent; }
    AppAppearanceMode resolvedAppearance() const override { return appearance; }
};

// One window holding every control, each with an objectName that the tests use with findChild. The
// right-hand ColumnLayout is 160 wide, so "wide" fills it while "narrow" keeps its natural width.
const QByteArray kGallery = R"(
import QtQuick
import QtQuick.Layouts
import Orvane.Theme
OrvaneThemedWindow {
    width: 420; height: 420
    Column {
        x: 20; y: 20; spacing: 14
        OrvanePrimaryButton { objectName: "primary"; text: "Continue" }
        OrvaneGhostButton { objectName: "ghost"; text: "Hill" }
        OrvaneActionButton { objectName: "action"; text: "Copy" }
        OrvaneSecondaryButton { objectName: "secondary"; text: "Back" }
        OrvaneTextField { objectName: "field"; width: 200; placeholderText: "Your key" }
        OrvaneCard { objectName: "card"; width: 200; height: 44 }
        OrvanePillBadge { objectName: "badge"; text: "Live"; badgeColor: OrvaneTheme.current.success }
        OrvaneSectionLabel { objectName: "section"; text: "Hill" }
        OrvaneDivider { objectName: "divider"; width: 200 }
    }
    ColumnLayout {
        x: 240; y: 20; width: 160
        OrvanePrimaryButton { objectName: "wide"; text: "Go"; fullWidth: true }
        OrvanePrimaryButton { objectName: "narrow"; text: "Go" }
    }
}
)";

// One parameter set: the appearance, the accent choice given to the provider, and the colour that
// accent is expected to draw.
struct Look {
    bool dark;
    AccentColorChoice accent;
    QColor accentColor; // the accent's own colour, written out
    const char* name;
};

// Each parameter sets the provider, loads the gallery and grabs it once into image. The background
// is the pixel five in from the bottom-right corner, and every expected colour is built over it.
class ThemeKitTest : public ::testing::TestWithParam<Look> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runsOffscreen());
        provider.appearance = GetParam().dark ? AppAppearanceMode::dark : AppAppearanceMode::light;
        provider.accent = GetParam().accent;
        // The provider is set and the QML singleton refreshed before the scene loads, so the first
        // frame already uses this look.
        OrvaneTheme::setProvider(&provider);
        OrvaneThemeQml::instance()->refresh();
        window = scene.load(kGallery);
        ASSERT_NE(window, nullptr);
        image = QmlScene::grab(window);
        background = pixel(image, {window->width() - 5, window->height() - 5});
    }
    // Clears the provider, which dies with the fixture, so no later test reads it.
    void TearDown() override { OrvaneTheme::setProvider(nullptr); }

    QQuickItem* item(const char* name) { return window->findChild<QQuickItem*>(QLatin1String(name)); }
    QRect rectOf(const char* name)
    {
        QQuickItem* it = item(name);
        // Maps the item's own box to scene coordinates; a name that is not found gives an empty
        // QRect.
        return it ? it->mapRectToScene(QRectF(0, 0, it->width(), it->height())).toRect() : QRect();
    }
    // A point inside the control's fill, in its padding left of the label.
    QPoint fillPoint(const char* name)
    {
        const QRect r = rectOf(name);
        // Four pixels right of the left edge, at mid height: a rect at (20, 20) sized 100×32 gives
        // (24, 36).
        return {r.left() + 4, r.center().y()};
    }
    // The grab happens between press and release, so it holds the pressed look. The release
    // afterwards puts the control back to rest for later grabs.
    QImage pressedGrab(const char* name)
    {
        const QPoint at = rectOf(name).center();
        QTest::mousePress(window, Qt::LeftButton, {}, at);
        const QImage pressed = window->grabWindow();
        QTest::mouseRelease(window, Qt::LeftButton, {}, at);
        return pressed;
    }

    // White or black at alpha a, passed with the sampled background to over. ink picks white for
    // dark looks and black for light ones.
    QColor white(double a) { return over(QColor(255, 255, 255), a, background); }
    QColor black(double a) { return over(QColor(0, 0, 0), a, background); }
    QColor ink(double a) { return GetParam().dark ? white(a) : black(a); }

    FixedProvider provider;
    QmlScene scene;
    QQuickWindow* window = nullptr;
    QImage image;
    QColor background;
};

TEST_P(ThemeKitTest, ControlsDrawThePaletteOfTheirAppearance)
{
    const Look look = GetParam();
    QmlScene::saveShot(image, QStringLiteral("kit-controls-%1").arg(QLatin1String(look.name)));
    const QColor accent = look.accentColor;

    // Primary: accent fill; pressed: the accent at 0.8.
    EXPECT_PRED3(near, pixel(image, fillPoint("primary")), accent, 2);
    // The pressed fill is the accent at 0.8 over the background, with one more step of tolerance
    // than the resting fill.
    EXPECT_PRED3(near, pixel(pressedGrab("primary"), fillPoint("primary")), over(accent, 0.8, background), 3);

    // Ghost: no fill and secondary text; pressed: a border-coloured fill and primary text.
    const QRect ghostLabel = rectOf("ghost").adjusted(8, 4, -8, -4);
    // A ghost button draws no fill, so its padding must match the background within 1.
    EXPECT_PRED3(near, pixel(image, fillPoint("ghost")), background, 1);
    const QColor inkBase(look.dark ? Qt::white : Qt::black);
    // Glyph cores reach about 95 % coverage at these sizes.
    constexpr double glyphCore = 0.95, slack = 0.05;
    EXPECT_NEAR(opacityOf(strongestInk(image, ghostLabel, background), inkBase, background),
                (look.dark ? 0.55 : 0.5) * glyphCore, slack);
    const QImage ghostDown = pressedGrab("ghost");
    // When pressed, the fill takes the border colour, which is ink at 0.08.
    const QColor pressedFill = ink(0.08);
    EXPECT_PRED3(near, pixel(ghostDown, fillPoint("ghost")), pressedFill, 2);
    // Measured against pressedFill, because the label now sits on that fill. In the dark look the
    // expected opacity is 0.95 × 0.95 = 0.9025.
    EXPECT_NEAR(opacityOf(strongestInk(ghostDown, ghostLabel, pressedFill), inkBase, pressedFill),
                (look.dark ? 0.95 : 0.88) * glyphCore, slack);

    // Action: accent at 0.08 inside, outline at 0.2, only the outline changes when pressed (0.35).
    const QRect action = rectOf("action");
    // The middle of the top edge, where the outline is drawn; that point is checked with a
    // tolerance of 6.
    const QPoint actionEdge(action.center().x(), action.top());
    EXPECT_PRED3(near, pixel(image, fillPoint("action")), over(accent, 0.08, background), 2);
    EXPECT_PRED3(near, pixel(image, actionEdge), over(accent, 0.2, background), 6);
    const QImage actionDown = pressedGrab("action");
    // Pressing leaves the 0.08 fill as it was and raises only the outline, from 0.2 to 0.35.
    EXPECT_PRED3(near, pixel(actionDown, fillPoint("action")), over(accent, 0.08, background), 2);
    EXPECT_PRED3(near, pixel(actionDown, actionEdge), over(accent, 0.35, background), 6);

    // Secondary: only an outline of textSecondary at half strength; pressed adds a faint fill.
    const QRect secondary = rectOf("secondary");
    EXPECT_PRED3(near, pixel(image, fillPoint("secondary")), background, 1);
    // Half of the secondary text opacity used for the ghost label: 0.55 / 2 = 0.275 in dark and
    // 0.5 / 2 = 0.25 in light.
    EXPECT_PRED3(near, pixel(image, {secondary.center().x(), secondary.top()}), ink(look.dark ? 0.275 : 0.25), 3);
    EXPECT_PRED3(near, pixel(pressedGrab("secondary"), fillPoint("secondary")), ink(0.035), 2);

    // Text field: the input background with a border outline.
    const QRect field = rectOf("field");
    // The input background written out as numbers. It is sampled 12 pixels in from the right edge,
    // away from the placeholder text at the left.
    const QColor bgInput = look.dark ? rgbF(0.114, 0.133, 0.173) : rgbF(0.91, 0.91, 0.929);
    EXPECT_PRED3(near, pixel(image, {field.right() - 12, field.center().y()}), bgInput, 1);
    // Card: a faint fill inside a subtle outline.
    EXPECT_PRED3(near, pixel(image, rectOf("card").center()), ink(0.035), 2);
    // The top edge of the card, where its outline is drawn: ink at 0.05 in dark and 0.04 in light.
    EXPECT_PRED3(near, pixel(image, {rectOf("card").center().x(), rectOf("card").top()}),
                 ink(look.dark ? 0.05 : 0.04), 2);
    // Badge: the given colour at 0.15 behind its text.
    const QColor success = look.dark ? rgbF(0.42, 0.686, 0.478) : rgbF(0.204, 0.659, 0.325);
    // The success colour of each appearance, written out, at 0.15 over the background.
    EXPECT_PRED3(near, pixel(image, fillPoint("badge")), over(success, 0.15, background), 2);
    // Section label in the accent; divider in the border colour.
    EXPECT_PRED3(near, strongestInk(image, rectOf("section"), background), accent, 6);
    EXPECT_PRED3(near, pixel(image, rectOf("divider").center()), ink(0.08), 1);
}

// The label width comes from the button's contentItem, so the expected width tracks the font
// actually in use.
TEST_P(ThemeKitTest, PrimaryButtonIsItsLabelPlusFortyUnlessFullWidth)
{
    QQuickItem* narrow = item("narrow");
    QQuickItem* wide = item("wide");
    ASSERT_TRUE(narrow && wide);
    const QQuickItem* label = narrow->property("contentItem").value<QQuickItem*>();
    ASSERT_TRUE(label);
    // Natural width is the label's implicit width plus 40; for example, a 23.4-wide label gives
    // about 63.4.
    EXPECT_NEAR(narrow->width(), label->implicitWidth() + 40, 1); // layouts round up to whole pixels
    // A fullWidth button takes the whole 160 of its ColumnLayout.
    EXPECT_DOUBLE_EQ(wide->width(), 160);
}

// Two appearances times two accents. Each accent is written out with the same colour for dark and
// light, so the accent must not change with the appearance.
INSTANTIATE_TEST_SUITE_P(Looks, ThemeKitTest,
                         ::testing::Values(Look{true, AccentColorChoice::copper, rgbF(0.769, 0.518, 0.361), "dark-copper"},
                                           Look{false, AccentColorChoice::copper, rgbF(0.769, 0.518, 0.361), "light-copper"},
                                           Look{true, AccentColorChoice::teal, rgbF(0.357, 0.659, 0.627), "dark-teal"},
                                           Look{false, AccentColorChoice::teal, rgbF(0.357, 0.659, 0.627), "light-teal"}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so "dark-copper" becomes "dark_copper".
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Tests without parameters. TearDown resets the provider and the dark query and refreshes the
// singleton, so no state leaks into later tests.
class ThemeKitBehaviour : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(runsOffscreen()); }
    void TearDown() override
    {
        OrvaneTheme::setProvider(nullptr);
        OrvaneTheme::setSystemDarkQuery({});
        OrvaneThemeQml::instance()->refresh();
    }
    QmlScene scene;
};

TEST_F(ThemeKitBehaviour, PointingHandOnlyWhileOverAClickableControl)
{
    QQuickWindow* window = scene.load(kGallery);
    ASSERT_NE(window, nullptr);
    QmlScene::grab(window);
    auto* primary = window->findChild<QQuickItem*>(QStringLiteral("primary"));
    auto* field = window->findChild<QQuickItem*>(QStringLiteral("field"));
    // The bottom-right corner lies outside every control, so the arrow cursor is expected there.
    const QPoint emptySpot(window->width() - 5, window->height() - 5);
    QTest::mouseMove(window, emptySpot);
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseMove(window, primary->mapToScene(QPointF(10, 10)).toPoint());
    EXPECT_EQ(window->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(window, emptySpot);
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
    // A text field keeps the text cursor, not the hand.
    QTest::mouseMove(window, field->mapToScene(QPointF(20, 10)).toPoint());
    // Only the hand is ruled out; the exact text cursor shape is not pinned.
    EXPECT_NE(window->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(ThemeKitBehaviour, TabReachesEveryControlAndOnlyKeyboardFocusDrawsTheAccentRing)
{
    QQuickWindow* window = scene.load(kGallery);
    ASSERT_NE(window, nullptr);
    // Key events go to the active window, so the test waits until the window is active;
    // scaledWaitMs scales the 5-second limit.
    window->show();
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, scaledWaitMs(5000)));
    auto* field = window->findChild<QQuickItem*>(QStringLiteral("field"));
    auto* primary = window->findChild<QQuickItem*>(QStringLiteral("primary"));
    // Just outside the field's outline, where the ring goes.
    const QRectF fieldRect = field->mapRectToScene(QRectF(0, 0, field->width(), field->height()));
    // Two pixels above the field's top edge, at its horizontal centre.
    const QPoint ring(int(fieldRect.center().x()), int(fieldRect.top()) - 2);
    // The colour there before anything has focus, used later as the look without a ring.
    const QColor outside = pixel(window->grabWindow(), ring);
    const QColor accent = OrvaneThemeQml::instance()->current()->accent();

    QStringList focused;
    // Ten Tabs are more than the seven focusable controls, so the focus chain wraps. Removing
    // duplicates and sorting turns the result into a set, which must leave out the card, badge,
    // section label and divider.
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(window, Qt::Key_Tab);
        if (QQuickItem* item = window->activeFocusItem())
            focused << item->objectName();
        if (window->activeFocusItem() == field) {
            // The tolerance of 40 allows for the ring's antialiasing at this one point.
            EXPECT_PRED3(near, pixel(window->grabWindow(), ring), accent, 40) << "no ring on the tabbed field";
        }
    }
    focused.removeDuplicates();
    focused.sort();
    EXPECT_EQ(focused, (QStringList{QStringLiteral("action"), QStringLiteral("field"), QStringLiteral("ghost"),
                                    QStringLiteral("narrow"), QStringLiteral("primary"), QStringLiteral("secondary"),
                                    QStringLiteral("wide")}));

    // Space and Enter press the focused button.
    QSignalSpy clicks(primary, SIGNAL(clicked()));
    // TabFocusReason gives keyboard focus, the kind the keys act on.
    primary->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    QTest::keyClick(window, Qt::Key_Return);
    // Space and Return each click the button once.
    EXPECT_EQ(clicks.count(), 2);

    // A click gives the field focus without a ring.
    QTest::mouseClick(window, Qt::LeftButton, {}, fieldRect.center().toPoint());
    ASSERT_EQ(window->activeFocusItem(), field);
    // Focus from a mouse click must leave the ring point at its unfocused colour, within 3.
    EXPECT_PRED3(near, pixel(window->grabWindow(), ring), outside, 3) << "ring after a click";
}

// A button that was hidden or disabled while it had the keyboard neither
// takes nor acts on Enter and Space: they go to the window's default button.
TEST_F(ThemeKitBehaviour, AHiddenOrDisabledButtonLetsEnterReachTheDefault)
{
    QQuickWindow* window = scene.load(R"(
import QtQuick
import Orvane.Theme
OrvaneThemedWindow {
    width: 300; height: 160
    Column {
        x: 20; y: 20; spacing: 14
        OrvaneSecondaryButton { objectName: "other"; text: "Try Again" }
        OrvanePrimaryButton { objectName: "next"; text: "Next"; isDefault: true }
    }
}
)");
    ASSERT_NE(window, nullptr);
    window->show();
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, scaledWaitMs(5000)));
    auto* other = window->findChild<QQuickItem*>(QStringLiteral("other"));
    auto* next = window->findChild<QQuickItem*>(QStringLiteral("next"));
    QSignalSpy otherClicks(other, SIGNAL(clicked()));
    QSignalSpy nextClicks(next, SIGNAL(clicked()));

    struct Case {
        const char* name;
        const char* property;
        int key;
    };
    const Case cases[] = {
        {"hidden, Return", "visible", Qt::Key_Return},
        {"hidden, Enter", "visible", Qt::Key_Enter},
        {"disabled, Return", "enabled", Qt::Key_Return},
        {"hidden, Space", "visible", Qt::Key_Space},
    };
    int defaultPresses = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a visible, enabled button that has keyboard focus.
        other->setProperty("visible", true);
        other->setProperty("enabled", true);
        other->forceActiveFocus(Qt::TabFocusReason);
        ASSERT_TRUE(other->hasActiveFocus());
        other->setProperty(c.property, false);
        // Hiding or disabling the button must take its focus away.
        EXPECT_FALSE(other->hasActiveFocus()) << "kept the focus";
        // Focus put back on it from elsewhere: still nothing taken.
        other->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key(c.key));
        // Only Return and Enter reach the default button; Space does not. After the four cases
        // defaultPresses is 3.
        if (c.key != Qt::Key_Space)
            ++defaultPresses;
        EXPECT_EQ(nextClicks.count(), defaultPresses);
        EXPECT_EQ(otherClicks.count(), 0);
    }
    // Restored to visible and enabled, the button takes both keys itself, and the default button's
    // count stays at 3.
    other->setProperty("visible", true);
    other->setProperty("enabled", true);
    other->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Return);
    QTest::keyClick(window, Qt::Key_Space);
    EXPECT_EQ(otherClicks.count(), 2) << "a visible, enabled button still takes both";
    EXPECT_EQ(nextClicks.count(), defaultPresses);
}

TEST_F(ThemeKitBehaviour, SystemAppearanceFollowsTheDesktopAndAForcedWindowKeepsItsOwn)
{
    // The provider asks for the system appearance, and the query lambda reads desktopDark by
    // reference, so changing it and refreshing switches the look. Both live on the stack; TearDown
    // clears them before they go.
    FixedProvider provider;
    provider.appearance = AppAppearanceMode::system;
    OrvaneTheme::setProvider(&provider);
    bool desktopDark = false;
    OrvaneTheme::setSystemDarkQuery([&desktopDark] { return desktopDark; });
    OrvaneThemeQml::instance()->refresh();

    QQuickWindow* follows = scene.load("import Orvane.Theme\nOrvaneThemedWindow { width: 40; height: 40 }");
    QQuickWindow* forced = scene.load("import Orvane.Theme\nOrvaneThemedWindow { width: 40; height: 40; "
                                      "forcedAppearance: \"dark\" }");
    ASSERT_TRUE(follows && forced);
    const QColor lightBackground = pixel(QmlScene::grab(follows), {20, 20});
    const QColor darkBackground = pixel(QmlScene::grab(forced), {20, 20});
    // Lightness above 200 and below 50 separate a light window from a dark one.
    EXPECT_GT(lightBackground.lightness(), 200);
    EXPECT_LT(darkBackground.lightness(), 50);

    desktopDark = true;
    OrvaneThemeQml::instance()->refresh();
    EXPECT_TRUE(OrvaneTheme::isDark());
    // The following window must now match the forced dark window exactly: the tolerance is 0.
    EXPECT_PRED3(near, pixel(follows->grabWindow(), {20, 20}), darkBackground, 0);

    // Without a desktop answer the system appearance is dark.
    OrvaneTheme::setSystemDarkQuery({});
    EXPECT_TRUE(OrvaneTheme::isDark());
    // A fixed light choice brings the following window back to light, while the forced window
    // stays dark.
    provider.appearance = AppAppearanceMode::light;
    OrvaneThemeQml::instance()->refresh();
    EXPECT_PRED3(near, pixel(follows->grabWindow(), {20, 20}), lightBackground, 0);
    EXPECT_PRED3(near, pixel(forced->grabWindow(), {20, 20}), darkBackground, 0);
}

TEST_F(ThemeKitBehaviour, IconsAreOurOwnTemplatesTintedInTheGivenColour)
{
    const QColor tint(200, 60, 30);
    for (const char* name : {"menubar", "mic", "mic-slash", "mic-plus", "warning", "checkmark"}) {
        SCOPED_TRACE(name);
        const QImage icon = OrvaneIcon::render(QLatin1String(name), {32, 32}, tint);
        ASSERT_FALSE(icon.isNull());
        // Pixels with partial alpha, at antialiased edges, fall into no count. Every fully opaque
        // pixel must be exactly the tint.
        int ink = 0, clear = 0, other = 0;
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x) {
                const QColor c = QColor::fromRgba(icon.pixel(x, y));
                if (c.alpha() == 0) {
                    ++clear;
                } else if (c.alpha() == 255) {
                    if (near(c, tint, 0))
                        ++ink;
                    else
                        ++other;
                }
            }
        }
        // At least 61 tinted pixels and 101 clear ones at 32×32, so the icon is neither empty nor
        // filled.
        EXPECT_GT(ink, 60);
        EXPECT_GT(clear, 100);
        EXPECT_EQ(other, 0) << "only the tint is drawn";
    }
    // An unknown name renders to a null image.
    EXPECT_TRUE(OrvaneIcon::render(QStringLiteral("no-such-icon"), {16, 16}, tint).isNull());
}

TEST(ThemeKitFont, DrawsTheShortcutSymbolsAndDashes)
{
    const QFont font(OrvaneThemeQml::fontFamily());
    // If the family Qt resolves differs, the kit's font was not found and a fallback was used.
    EXPECT_EQ(QFontInfo(font).family(), OrvaneThemeQml::fontFamily()) << "the kit's font is installed";
    const QFontMetrics metrics(font);
    // The symbols are the Control, Option, Shift and Command keys, an em dash and a bullet. A
    // missing one is reported by its code point in hex.
    for (char32_t symbol : {U'\u2303', U'\u2325', U'\u21E7', U'\u2318', U'\u2014', U'\u2022'})
        EXPECT_TRUE(metrics.inFontUcs4(symbol)) << std::hex << unsigned(symbol);
}

} // namespace
