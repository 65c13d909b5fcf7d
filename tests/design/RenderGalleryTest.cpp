// Renders the design system's views in the light and the dark scheme to PNG files under the
// build's test-output folder ("design-*.png"), for a person to look at.

#include "design/appearance/AppearanceEnvironment.h"
#include "design/controls/ApplicationSearchField.h"
#include "design/controls/ProductButton.h"
#include "design/controls/ProductCardSurface.h"
#include "design/controls/ProductDivider.h"
#include "design/controls/ProductGlassSurface.h"
#include "design/dialogs/ProductInfoDialog.h"
#include "design/dialogs/ProductInfoDialogHost.h"
#include "design/appearance/ProductPalette.h"
#include "design/controls/ProductProgressSpinner.h"
#include "design/controls/ProductSwitch.h"
#include "design/controls/ProductToast.h"
#include "design/appearance/ProductTextStyle.h"

#include "support/RenderSupport.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tessaly {
namespace {

// A window-coloured backdrop, or a colourful one that shows what a translucent surface lets through.
class Backdrop : public QWidget {
public:
    // With `colourful` false the backdrop is one flat colour; with it true the gradient gives a
    // translucent surface something uneven to show through.
    explicit Backdrop(bool colourful) : colourful_(colourful) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Read on each paint rather than in the constructor, because the view is built first and
        // has its scheme forced on it afterwards. A colour kept from construction could belong to
        // the other scheme.
        const auto scheme = colorScheme(this);
        if (!colourful_) {
            painter.fillRect(rect(), ProductPalette::windowBackground().resolve(scheme));
            return;
        }
        // The gradient runs from corner to corner of the current size, with its middle colour at
        // the halfway point. A surface laid over the centre therefore has different colours behind
        // its opposite corners.
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        const bool dark = scheme == ColorScheme::dark;
        gradient.setColorAt(0, dark ? QColor(40, 30, 90) : QColor(120, 170, 255));
        gradient.setColorAt(0.5, dark ? QColor(90, 30, 60) : QColor(255, 170, 200));
        gradient.setColorAt(1, dark ? QColor(20, 70, 80) : QColor(150, 230, 200));
        painter.fillRect(rect(), gradient);
    }

private:
    bool colourful_;
};

// The parent owns the label. Only the font is set here, so the text keeps the colour of the
// widget's palette unless the caller styles it, as the palette view does for its two text samples.
QLabel* label(const QString& text, QWidget* parent, qreal size = 13, QFont::Weight weight = QFont::Normal) {
    auto* result = new QLabel(text, parent);
    result->setFont(ProductFont::system(size, weight));
    return result;
}

// Puts "design-" in front of the name, so that the gallery's files sort together. `build` must
// return a new view without a parent on each call, as the builders below do; a view kept from an
// earlier call would bring its state along.
void renderBothSchemes(const std::string& name, QSize size, const std::function<QWidget*()>& build) {
    test::renderBothSchemes("design-" + name, size, build);
}

// A token's colour in the scheme it is drawn in (the scheme is forced on the view after it is
// built).
class Swatch final : public QWidget {
public:
    // Keeps the token itself and not a resolved colour, which leaves the choice between light and
    // dark to the paint event. The fixed size keeps the grid from stretching the swatch.
    Swatch(AdaptiveColor color, QWidget* parent) : QWidget(parent), color_(std::move(color)) { setFixedSize(28, 28); }

protected:
    // The painter is a temporary that lives until the end of the statement, so painting has ended
    // by the time the event handler returns.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color_.resolve(this)); }

private:
    AdaptiveColor color_;
};

TEST(RenderGallery, Palette) {
    renderBothSchemes("palette", {560, 300}, [] {
        auto* view = new Backdrop(false);
        auto* grid = new QGridLayout(view);
        grid->setContentsMargins(20, 20, 20, 20);
        // Ten tokens at two to a row fill grid rows 0 to 4, and the text samples below are placed
        // in row 5 by number. An eleventh token would land on top of them unless they move down.
        const std::pair<const char*, AdaptiveColor> tokens[] = {
            {"accent", ProductPalette::accent()},           {"sliderAccent", ProductPalette::sliderAccent()},
            {"successText", ProductPalette::successText()}, {"warningText", ProductPalette::warningText()},
            {"neutral", ProductPalette::neutral()},         {"cardTop", ProductPalette::cardTop()},
            {"cardBottom", ProductPalette::cardBottom()},   {"border", ProductPalette::border()},
            {"controlFill", ProductPalette::controlFill()}, {"inset", ProductPalette::inset()},
        };
        int index = 0;
        for (const auto& [name, color] : tokens) {
            auto* swatch = new Swatch(color, view);
            // Each token takes two columns, the swatch and then its name. Index 5, for example,
            // gives row 2 and column 2 for the swatch, and column 3 for the name.
            grid->addWidget(swatch, index / 2, (index % 2) * 2);
            grid->addWidget(label(name, view, 12), index / 2, (index % 2) * 2 + 1);
            ++index;
        }
        auto* secondary = label("次要文字 Secondary text", view, 13);
        auto* tertiary = label("三级文字 Tertiary text", view, 13);
        grid->addWidget(secondary, 5, 0, 1, 2);
        grid->addWidget(tertiary, 5, 2, 1, 2);
        // Text styles resolve against the scheme forced on the view, so colour them once shown.
        QMetaObject::invokeMethod(
            view,
            [view, secondary, tertiary] {
                // HexArgb writes the alpha in front of the red, which style sheets understand; the
                // plain `name()` would drop it and draw a translucent text colour as opaque. The
                // view is the context object of the queued call, so the call is dropped if the
                // view is deleted first, and the captured labels, being its children, are not
                // touched after that.
                secondary->setStyleSheet("color: " + resolve(ProductTextStyle::secondary, view).name(QColor::HexArgb));
                tertiary->setStyleSheet("color: " + resolve(ProductTextStyle::tertiary, view).name(QColor::HexArgb));
            },
            Qt::QueuedConnection);
        return view;
    });
}

TEST(RenderGallery, CardOnGlass) {
    // Kept in a variable because it is used twice: once for a probe that is only measured, and
    // again for the views that are drawn.
    const auto build = [] {
        auto* view = new Backdrop(true);
        auto* outer = new QVBoxLayout(view);
        outer->setContentsMargins(30, 30, 30, 30);
        ProductGlassSurface::Options options;
        options.usesFrostedWindowBackground = true;
        auto* glass = new ProductGlassSurface(options, view);
        outer->addWidget(glass);
        auto* glassLayout = new QVBoxLayout(glass);
        glassLayout->setContentsMargins(20, 20, 20, 20);
        glassLayout->addWidget(label("声音设置", glass, 15, QFont::DemiBold));
        auto* card = new ProductCardSurface(glass);
        glassLayout->addWidget(card);
        auto* cardLayout = new QVBoxLayout(card);
        // The padding is added to the card's shadow margins: 16 at the sides and 14 above and
        // below, on top of the room the shadow takes. A change to the shadow then moves the
        // content with it instead of eating into the padding.
        cardLayout->setContentsMargins(ProductCardSurface::shadowMargins() + QMargins(16, 14, 16, 14));
        cardLayout->addWidget(label("输出设备 · Output", card, 13, QFont::DemiBold));
        cardLayout->addWidget(label("每个应用的音量都会被记住。Each app's volume is remembered.", card, 12));
        cardLayout->addWidget(new ProductDivider(Qt::Horizontal, card));
        auto* row = new QHBoxLayout();
        row->addWidget(new ProductButton("恢复默认", ProductButton::Style::secondary, card));
        row->addStretch(1);
        // Static so that the clock outlives this call: the spinner is drawn after the builder has
        // returned. The probe and the rendered views share it.
        static ManualClock clock;  // the spinner's head stands at one bar in every render
        row->addWidget(new ProductProgressSpinner(card, clock));
        cardLayout->addLayout(row);
        return view;
    };
    // As tall as the content: a taller view would only stretch the card into an empty area.
    const std::unique_ptr<QWidget> probe(build());
    // The width is fixed and the height is the probe's size hint. The probe is never shown, and
    // its unique_ptr deletes it with its children when the test ends.
    renderBothSchemes("card-on-glass", {520, probe->sizeHint().height()}, build);
}

TEST(RenderGallery, Controls) {
    static ManualClock clock;
    // Set before a view is built and not moved afterwards, so the light and the dark render show
    // the spinner at the same bar. The clock is static, which also lets the lambda below use it
    // without a capture.
    clock.setWallTime(wallTimeFromSecondsSince1970(978307200 + 0.25));  // head at bar 3
    renderBothSchemes("controls", {560, 300}, [] {
        auto* view = new Backdrop(false);
        auto* grid = new QGridLayout(view);
        grid->setContentsMargins(24, 24, 24, 24);
        grid->setHorizontalSpacing(16);
        grid->setVerticalSpacing(14);

        grid->addWidget(label("Secondary", view, 12), 0, 0);
        grid->addWidget(new ProductButton("导出", ProductButton::Style::secondary, view), 0, 1);
        auto* pressed = new ProductButton("按下 Pressed", ProductButton::Style::secondary, view);
        // The pressed look is set directly, since no mouse takes part in a render. The same is
        // done for the prominent button one row down.
        pressed->setDown(true);
        grid->addWidget(pressed, 0, 2);
        auto* disabled = new ProductButton("停用", ProductButton::Style::secondary, view);
        disabled->setEnabled(false);
        grid->addWidget(disabled, 0, 3);

        grid->addWidget(label("Buttons", view, 12), 1, 0);
        grid->addWidget(new ProductButton("关闭", ProductButton::Style::standard, view), 1, 1);
        grid->addWidget(new ProductButton("设置扩展", ProductButton::Style::prominent, view), 1, 2);
        auto* down = new ProductButton("按下", ProductButton::Style::prominent, view);
        down->setDown(true);
        grid->addWidget(down, 1, 3);

        grid->addWidget(label("Search", view, 12), 2, 0);
        // The empty field spans columns 1 and 2 and the filled one stands in column 3, so one row
        // shows both the placeholder state and the state with text.
        grid->addWidget(new ApplicationSearchField(view), 2, 1, 1, 2);
        auto* filled = new ApplicationSearchField(view);
        filled->setText("微信");
        grid->addWidget(filled, 2, 3);

        grid->addWidget(label("Spinner", view, 12), 3, 0);
        // Rows nested in the grid take its spacing, which differs by axis and so is none.
        auto* spinners = new QHBoxLayout();
        spinners->setSpacing(8);
        spinners->addWidget(new ProductProgressSpinner(view, clock));
        spinners->addWidget(label("请稍候…", view, 12));
        // The row spans three grid columns, and the stretch takes up the width left over, which
        // keeps the spinner and its text together at the left.
        spinners->addStretch(1);
        grid->addLayout(spinners, 3, 1, 1, 3);

        grid->addWidget(label("Divider", view, 12), 4, 0);
        grid->addWidget(new ProductDivider(Qt::Horizontal, view), 4, 1, 1, 3);
        auto* vertical = new QHBoxLayout();
        // Set by hand for the same reason as in the spinner row: without it the divider would
        // touch the characters on either side.
        vertical->setSpacing(12);
        vertical->addWidget(label("左", view, 12));
        vertical->addWidget(new ProductDivider(Qt::Vertical, view));
        vertical->addWidget(label("右", view, 12));
        vertical->addStretch(1);
        grid->addLayout(vertical, 5, 1, 1, 3);
        return view;
    });
}

TEST(RenderGallery, FocusedSearchField) {
    renderBothSchemes("search-focused", {300, 60}, [] {
        auto* view = new Backdrop(false);
        auto* layout = new QVBoxLayout(view);
        layout->setContentsMargins(14, 14, 14, 14);
        auto* field = new ApplicationSearchField(view);
        layout->addWidget(field);
        // Queued because the view is still being built here and is not shown yet. The call runs
        // from the event loop, after the builder has returned.
        QMetaObject::invokeMethod(
            view,
            [view, field] {
                // The window is activated before the field is focused, because a widget has the
                // keyboard focus only while its window is the active one. Without this the field
                // could be drawn in its resting look.
                QApplication::setActiveWindow(view);
                field->setFocus();
            },
            Qt::QueuedConnection);
        return view;
    });
}

ProductInfoDialogConfiguration linkedGuide() {
    using Action = ProductInfoDialogConfiguration::Action;
    return {.id = "chrome-guide",
            .title = "在 Chrome 中安装标签页扩展",
            .message = "1. 打开 chrome://extensions 并开启“开发者模式”。\n2. 点击“加载已解压的扩展程序”，选择安装包路径。\n"
                       "3. 回到快捷面板调节标签页音量。",
            .link = ProductInfoDialogConfiguration::LinkAction{"了解更多", "https://example.org"},
            .actions = {Action{.id = "chrome-extension-settings", .title = "复制管理页地址",
                               .analytics = AnalyticsControl::browserChromeSettings, .keepsDialogOpen = true,
                               .inlineText = "chrome://extensions", .inlineSystemImage = "doc.on.doc"},
                        Action{.id = "chrome-extension-folder", .title = "复制文件夹路径",
                               .analytics = AnalyticsControl::browserChromeFolder, .keepsDialogOpen = true,
                               .inlineText = "安装包路径", .inlineSystemImage = "doc.on.doc"},
                        Action{.id = "done", .title = "完成", .analytics = AnalyticsControl::browserTabsSettings,
                               .isProminent = true}},
            .status = "未连接",
            .statusIsDisconnected = true,
            .statusInHeader = true};
}

// The dialog over a window's content, as the user sees it.
QWidget* hostedDialog(const ProductInfoDialogConfiguration& configuration) {
    // Returned without a parent, so the caller owns the window, and the layout and the host go
    // with it.
    auto* window = new QWidget();
    auto* layout = new QVBoxLayout(window);
    // No margins, so that the host covers the whole window.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new Backdrop(false);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(24, 24, 24, 24);
    contentLayout->addWidget(label("通用 · General", content, 20, QFont::DemiBold));
    // Four plain setting rows give the dialog something to stand in front of.
    for (int i = 0; i < 4; ++i) {
        auto* card = new ProductCardSurface(content);
        card->setMinimumHeight(60);
        auto* cardLayout = new QHBoxLayout(card);
        cardLayout->setContentsMargins(ProductCardSurface::shadowMargins() + QMargins(16, 8, 16, 8));
        cardLayout->addWidget(label(QString("设置项 %1").arg(i + 1), card));
        cardLayout->addStretch(1);
        cardLayout->addWidget(new ProductButton("更改", ProductButton::Style::secondary, card));
        contentLayout->addWidget(card);
    }
    contentLayout->addStretch(1);
    // The content is not added to the window's layout itself. It is handed to the host, and the
    // host is what the layout holds.
    auto* host = new ProductInfoDialogHost(content, {}, window);
    layout->addWidget(host);
    // The dialog is brought up through the host's presentation, by giving it an item, and not by
    // making a dialog widget here.
    host->presentation().setItem(configuration);
    return window;
}

TEST(RenderGallery, DialogWithLinkedMessage) {
    renderBothSchemes("dialog-linked", {640, 440}, [] { return hostedDialog(linkedGuide()); });
}

TEST(RenderGallery, DialogWithTextLinkAndRowStatus) {
    using Action = ProductInfoDialogConfiguration::Action;
    // Differs from the linked guide in having no link and a status that is positive and not asked
    // to be in the header. The "reset" action again repeats words of the message, while "enable"
    // has no inline text and is the prominent one.
    ProductInfoDialogConfiguration configuration{
        .id = "memory",
        .title = "设备音量记忆",
        .message = "开启后，每个输出设备会记住自己的音量与应用音量。需要时可以在设置中重置记忆。",
        .actions = {Action{.id = "reset", .title = "重置", .inlineText = "重置记忆"},
                    Action{.id = "enable", .title = "开启", .isProminent = true}},
        .status = "已授权",
        .statusIsPositive = true,
        .dismissTitle = "稍后"};
    // The configuration is captured by copy, so each view is built from the same unchanged values.
    renderBothSchemes("dialog-text", {640, 360}, [configuration] { return hostedDialog(configuration); });
}

TEST(RenderGallery, DialogWithHeaderWarningAndNoCloseButton) {
    // The barest dialog of the gallery: no actions and no dismiss button, only a title, a header
    // status and a message. Chinese runs straight into English in the message, so both ways of
    // breaking a line occur in one paragraph.
    ProductInfoDialogConfiguration configuration{
        .id = "keys",
        .title = "音量键接管",
        .message = "需要辅助功能权限才能接管键盘上的音量键。A long English sentence shows how mixed text wraps "
                   "inside the card.",
        .status = "未授权",
        .statusInHeader = true,
        .showsDismissButton = false};
    renderBothSchemes("dialog-warning", {640, 360}, [configuration] { return hostedDialog(configuration); });
}

TEST(RenderGallery, ToastOverContentAndSwitches) {
    // Static so that it outlives the builder. Its time is not advanced in this test, so the
    // toast's display time does not run out before the view is drawn.
    static ManualScheduler scheduler;
    renderBothSchemes("toast", {560, 300}, [] {
        auto* view = new Backdrop(false);
        auto* layout = new QVBoxLayout(view);
        layout->setContentsMargins(24, 24, 24, 24);
        auto* switches = new QHBoxLayout;
        // From left to right the switches are off, off and disabled, on, on and disabled.
        for (bool on : {false, true}) {
            for (bool enabled : {true, false}) {
                auto* control = new ProductSwitch(view);
                control->setChecked(on);
                control->setEnabled(enabled);
                switches->addWidget(control);
            }
        }
        switches->addStretch(1);
        layout->addLayout(switches);
        // The label's cell takes all the spare height, which pushes the progress capsule below it
        // to the foot of the layout.
        layout->addWidget(label("窗口里的内容在提示下面依然可以点击。 Content under the toast stays usable.", view), 1,
                          Qt::AlignTop);
        // The progress look is shown by a content widget of its own, placed in the layout, because
        // the real toast below already holds a finished message.
        auto* progress = new ProductToastContent(scheduler.clock(), view);
        progress->setMessage("正在导出配置…", true);
        layout->addWidget(progress, 0, Qt::AlignLeft);
        auto* toast = new ProductToast(view, scheduler);
        toast->present("已复制诊断信息。Diagnostics copied to the clipboard.", false, QUuid::createUuid());
        // Takes the fade-in to its end at once; otherwise the render could catch the capsule half
        // transparent.
        toast->finishTransitions();
        return view;
    });
}

}  // namespace
}  // namespace tessaly
