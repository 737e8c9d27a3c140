#include "ui/vantorix_app.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include "core/log.h"
#include "core/run_mode.h"
#include "core/settings.h"
#include "ui/app_resources.h"
#include "ui/status_panel.h"
#include "ui/wheel_guard.h"

namespace vantorix::ui {

namespace {

// Sizes that differ between macOS and the other systems.
struct SystemSizes {
    int settings_min_height;
    int support_text_height;
    int support_group_min_height;
    int final_spacing;
};

SystemSizes sizes_for_this_system() {
    if (is_macos()) return {100, 85, 105, 3};
    return {120, 95, 120, 5};
}

const char* const kNoticeStyle =
    "QLabel { color: #666666; font-size: 12px; padding: 1px; background-color: transparent; "
    "border: none; font-family: -apple-system, BlinkMacSystemFont, \"Segoe UI\", Roboto, "
    "sans-serif; }";

const char* const kStartStyle =
    "QPushButton { background-color: #4CAF50; color: white; border: none; border-radius: 5px; "
    "font-size: 18px; font-weight: bold; padding: 10px; }\n"
    "QPushButton:hover { background-color: #45a049; }\n"
    "QPushButton:pressed { background-color: #3d8b40; }\n"
    "QPushButton:disabled { background-color: #cccccc; }\n";

const char* const kSupportTextStyle =
    "QTextEdit { background-color: transparent; border: none; "
    "selection-background-color: #B3D4FC; selection-color: black; }";

QString support_group_style(int min_height) {
    return QStringLiteral(
               "QGroupBox { background-color: #F8F9FA; border: 2px solid #E74C3C; "
               "border-radius: 5px; margin-top: 1px; padding: 1px; min-height: %1px; }\n"
               "QGroupBox::title { color: #E74C3C; subcontrol-origin: margin; left: 10px; "
               "padding: 0 5px; }\n")
        .arg(min_height);
}

QString support_html() {
    const QString p = QStringLiteral(
        "<p style=\"color: #E74C3C; font-weight: bold; margin: 4px 0; font-size: 13px;\">");
    QString html;
    html += p + QStringLiteral("📌 售后/开票 请扫码添加客服微信<span style=\"color: #2980B9;\">（") +
            QString::fromUtf8(WEIXIN).toHtmlEscaped() + QStringLiteral("）</span></p>");
    html += p + QStringLiteral("✅ 加微信答疑、功能更新第一时间通知！</p>");
    html += p + QStringLiteral("✅ 承接各类软件定制开发！</p>");
    return html;
}

// The heights below are least heights: a larger font makes a widget as tall
// as its text needs, and the layouts take that into the window's minimum.

QLabel* row_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setMinimumHeight(24);
    label->setAlignment(Qt::AlignVCenter);
    return label;
}

// At least `height` high, or as high as its text needs.
void set_least_height(QWidget* widget, int height) {
    widget->setMinimumHeight(height);
    widget->setSizePolicy(widget->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

QLineEdit* path_field() {
    auto* field = new QLineEdit;
    field->setReadOnly(true);
    set_least_height(field, 24);
    return field;
}

QPushButton* browse_button() {
    auto* button = new QPushButton(QStringLiteral("浏览..."));
    set_least_height(button, 28);
    return button;
}

// The screen the window opens on.
QScreen* screen_of(const QWidget* widget) {
    QScreen* screen = widget->screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

// "{label} [field] [button]" on one line.
QHBoxLayout* path_row(const QString& label, QLineEdit* field, QPushButton* button) {
    auto* row = new QHBoxLayout;
    row->addWidget(row_label(label));
    row->addWidget(field);
    row->addWidget(button);
    return row;
}

}  // namespace

VantorixApp::VantorixApp(QWidget* parent) : QMainWindow(parent) {
    init_ui();
    job_controller = std::make_unique<JobController>(
        JobView{this, result_text, status_label, status_panel, start_btn}, desktop, job_launcher);
}

VantorixApp::~VantorixApp() = default;

void VantorixApp::init_ui() {
    const SystemSizes sizes = sizes_for_this_system();

    setWindowTitle(QString::fromUtf8(TITLE));
    setStatusBar(new QStatusBar(this));
    const QString favicon = icon_path(QStringLiteral("favicon.ico"));
    if (QFileInfo(favicon).isFile()) setWindowIcon(QIcon(favicon));

    // Two columns side by side on one page: the job's inputs and figures on
    // the left, the log view and the support panel on the right, with a
    // splitter between them so the user can give the log more room. The log
    // takes the right column's height but the panel's; where the screen is
    // too short for the left column, that column scrolls by itself and the
    // log stays in view. Where the screen is too narrow for both columns, or
    // too short for the right one, the page scrolls.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    page = new QWidget;
    auto* page_layout = new QHBoxLayout(page);
    controls = new QWidget;
    auto* main_layout = new QVBoxLayout(controls);
    main_layout->setContentsMargins(0, 0, 0, 0);

    // Notice.
    auto* notice = new QLabel(QStringLiteral("免侵权和下载受限，请确保您拥有图片链接的"));
    notice->setAlignment(Qt::AlignCenter);
    notice->setStyleSheet(QString::fromUtf8(kNoticeStyle));
    main_layout->addWidget(notice);

    // Tutorial button.
    auto* top_row = new QHBoxLayout;
    tutorial_btn = new QPushButton(QStringLiteral("使用教程"));
    QString reason;
    QPixmap tutorial_icon = load_icon_picture(QStringLiteral("tutorial_btn.png"), reason);
    if (tutorial_icon.isNull()) {
        log::warning(("加载图标失败: " + reason).toStdString());
    } else {
        tutorial_btn->setIcon(QIcon(tutorial_icon));
    }
    set_least_height(tutorial_btn, 60);
    top_row->addWidget(tutorial_btn);
    main_layout->addLayout(top_row);

    main_layout->addWidget(make_file_group());
    main_layout->addWidget(make_settings_group(sizes.settings_min_height));
    main_layout->addSpacing(10);
    status_panel = new StatusPanel;
    main_layout->addWidget(status_panel);

    // Start.
    auto* start_row = new QHBoxLayout;
    start_btn = new QPushButton(QStringLiteral("开始"));
    start_btn->setMinimumSize(200, 60);
    start_btn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    start_btn->setStyleSheet(QString::fromUtf8(kStartStyle));
    start_row->addStretch();
    start_row->addWidget(start_btn);
    start_row->addStretch();
    main_layout->addLayout(start_row);

    // Run state.
    auto* state_row = new QHBoxLayout;
    status_label = new QLabel(QStringLiteral("就绪"));
    // It may name an address the job waits for: the text is fitted to the
    // label, never the column to the text.
    status_label->setSizePolicy(QSizePolicy::Ignored, status_label->sizePolicy().verticalPolicy());
    state_row->addWidget(new QLabel(QStringLiteral("运行状态:")));
    state_row->addWidget(status_label, 1);
    main_layout->addLayout(state_row);

    // Height the left column has beyond its needs stays below its widgets.
    main_layout->addStretch(1);

    // The right column: the log view over the support panel.
    auto* log_column = new QWidget;
    auto* log_layout = new QVBoxLayout(log_column);
    log_layout->setContentsMargins(0, 0, 0, 0);
    log_layout->addWidget(make_result_group(), 1);
    log_layout->addWidget(
        make_support_group(sizes.support_text_height, sizes.support_group_min_height));
    log_layout->addSpacing(sizes.final_spacing);

    controls_scroll = new QScrollArea;
    controls_scroll->setFrameShape(QFrame::NoFrame);
    controls_scroll->setWidgetResizable(true);
    controls_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    controls_scroll->setWidget(controls);

    log_splitter = new QSplitter(Qt::Horizontal);
    log_splitter->setChildrenCollapsible(false);
    log_splitter->addWidget(controls_scroll);
    log_splitter->addWidget(log_column);
    // A wider window widens the log, not the inputs.
    log_splitter->setStretchFactor(0, 0);
    log_splitter->setStretchFactor(1, 1);
    page_layout->addWidget(log_splitter);
    scroll->setWidget(page);
    setCentralWidget(scroll);

    connect(file_btn, &QPushButton::clicked, this, &VantorixApp::select_file);
    connect(output_btn, &QPushButton::clicked, this, &VantorixApp::select_output_dir);
    connect(start_btn, &QPushButton::clicked, this, &VantorixApp::start_process);
    connect(tutorial_btn, &QPushButton::clicked, this, &VantorixApp::show_tutorial);
    // A workbook dropped anywhere on the window is taken as if chosen.
    setAcceptDrops(true);
    guard_wheel(this);

    fit_window_to_layout();
}

// Workbook and output folder.
QGroupBox* VantorixApp::make_file_group() {
    auto* group = new QGroupBox(QStringLiteral("选择文件"));
    auto* layout = new QVBoxLayout(group);
    file_path = path_field();
    file_btn = browse_button();
    layout->addLayout(path_row(QStringLiteral("选择文件:"), file_path, file_btn));
    output_path = path_field();
    output_btn = browse_button();
    layout->addLayout(path_row(QStringLiteral("导出位置:"), output_path, output_btn));
    return group;
}

// Picture height and naming rule.
QGroupBox* VantorixApp::make_settings_group(int min_height) {
    settings_group = new QGroupBox(QStringLiteral("设置"));
    auto* settings_layout = new QVBoxLayout(settings_group);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    height_combo = new QComboBox;
    height_combo->setEditable(false);
    height_combo->addItems({"20", "30", "50", "100", "200", "300", "400", "500"});
    height_combo->setCurrentText(QStringLiteral("100"));
    // Off: a cell whose words hide its hyperlink is passed over (and listed
    // at the end of the job). It shares the height's row, which has room.
    linked_text_check = new QCheckBox(QStringLiteral("处理带文字的超链接"));
    linked_text_check->setToolTip(QStringLiteral(
        "单元格显示的是文字（如“查看图片”），超链接指向图片地址时，也下载并放入图片，"
        "并清除单元格文字"));
    auto* height_row = new QHBoxLayout;
    height_row->addWidget(height_combo);
    height_row->addSpacing(20);
    height_row->addWidget(linked_text_check);
    height_row->addStretch();
    form->addRow(QStringLiteral("嵌入Excel表格的图片高度(像素):"), height_row);

    auto* rename_layout = new QVBoxLayout;
    default_rename_radio =
        new QCheckBox(QStringLiteral("使用默认规则重命名（行号_列号_工作表名）"));
    default_rename_radio->setChecked(true);
    default_rename_radio->setMinimumHeight(24);
    rename_layout->addWidget(default_rename_radio);
    auto* custom_row = new QHBoxLayout;
    custom_rename_radio = new QCheckBox(QStringLiteral("根据指定列的内容重命名"));
    custom_rename_radio->setMinimumHeight(24);
    custom_row->addWidget(custom_rename_radio);
    custom_row->addSpacing(20);
    auto* column_label = new QLabel(QStringLiteral("列号:"));
    column_label->setMinimumHeight(24);
    column_label->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    custom_row->addWidget(column_label);
    column_input = new QLineEdit;
    column_input->setPlaceholderText(QStringLiteral("如: A"));
    column_input->setMaximumWidth(50);
    set_least_height(column_input, 24);
    column_input->setEnabled(false);
    // A file dropped here is for the window (a workbook to open), not text
    // for the box.
    column_input->setAcceptDrops(false);
    custom_row->addWidget(column_input);
    custom_row->addStretch();
    rename_layout->addLayout(custom_row);
    rename_layout->addSpacing(8);
    connect(default_rename_radio, &QCheckBox::stateChanged, this,
            &VantorixApp::on_rename_option_changed);
    connect(custom_rename_radio, &QCheckBox::stateChanged, this,
            &VantorixApp::on_rename_option_changed);
    form->addRow(QStringLiteral("图片下载后的命名格式:"), rename_layout);
    settings_layout->addLayout(form);
    // At least min_height, and as high as its rows need at this font.
    settings_group->setMinimumHeight(
        std::max(min_height, settings_group->minimumSizeHint().height()));
    return settings_group;
}

// The log view.
QGroupBox* VantorixApp::make_result_group() {
    auto* group = new QGroupBox(QStringLiteral("运行结果"));
    auto* layout = new QVBoxLayout(group);
    result_text = new QTextEdit;
    result_text->setReadOnly(true);
    // A job appends thousands of lines; none of them is ever undone.
    result_text->document()->setUndoRedoEnabled(false);
    // It takes the page's whole height; it needs at least three lines, and
    // as wide as a short line of log text.
    result_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    result_text->setMinimumHeight(
        std::max(result_text->minimumSizeHint().height(),
                 3 * result_text->fontMetrics().lineSpacing() + 2 * result_text->frameWidth() +
                     2 * static_cast<int>(result_text->document()->documentMargin())));
    result_text->setMinimumWidth(20 * result_text->fontMetrics().horizontalAdvance(QChar(0x4E2D)));
    layout->addWidget(result_text);
    return group;
}

// Contact text and the QR code.
QGroupBox* VantorixApp::make_support_group(int text_height, int group_min_height) {
    support_group = new QGroupBox(QStringLiteral("售后支持"));
    auto* support_layout = new QVBoxLayout(support_group);
    auto* support_row = new QHBoxLayout;
    support_text = new QTextEdit;
    support_text->setReadOnly(true);
    support_text->setFrameStyle(QFrame::NoFrame);
    support_text->setStyleSheet(QString::fromUtf8(kSupportTextStyle));
    support_text->setFixedHeight(text_height);
    support_text->setHtml(support_html());
    support_row->addWidget(support_text);
    qr_label = new QLabel;
    QString reason;
    QPixmap qr = load_icon_picture(QStringLiteral("weixin.jpg"), reason);
    if (qr.isNull()) {
        log::warning(("加载二维码图片失败: " + reason).toStdString());
        qr_label->setText(QStringLiteral("二维码"));
    } else {
        qr_label->setPixmap(qr.scaled(80, 80, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    qr_label->setAlignment(Qt::AlignCenter);
    support_row->addWidget(qr_label);
    support_layout->addLayout(support_row);
    support_group->setStyleSheet(support_group_style(group_min_height));
    return support_group;
}

// The left column is as wide as its widgets need (and its scroll bar, for
// when it scrolls), the log at least 20 characters wide. The window opens
// as tall as the left column needs without scrolling, at least 800, and
// with the log about 40 characters wide, all within the screen's free area
// and centred on it; the least size is the page's. Below the left column's
// height that column scrolls; below the page's least size the page does.
void VantorixApp::fit_window_to_layout() {
    ensurePolished();  // style sheet minimums (the support panel's) count
    controls->ensurePolished();
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    const QSize controls_least = controls->minimumSizeHint();
    controls_scroll->setMinimumWidth(controls_least.width() + bar);
    page->ensurePolished();
    // The column's new least width counts from here on.
    log_splitter->updateGeometry();
    page->layout()->invalidate();
    page->layout()->activate();
    const QSize page_least = page->minimumSizeHint();
    const int status_bar = statusBar()->minimumSizeHint().height();
    const QSize least(page_least.width(), page_least.height() + status_bar);

    const QRect free = screen_of(this)->availableGeometry();
    // The frame the window system adds, as far as it is known before the
    // window is shown: the real one once a native window exists, else the
    // style's guess of a title bar and border.
    QSize frame(0, 0);
    if (windowHandle() != nullptr) {
        const QMargins m = windowHandle()->frameMargins();
        frame = QSize(m.left() + m.right(), m.top() + m.bottom());
    }
    if (frame.isNull()) {
        const int border =
            std::max(0, style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, this));
        const int title =
            std::max(0, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this));
        frame = QSize(2 * border, title + 2 * border);
    }
    const QSize room = free.size() - frame;

    // The page's margins and the splitter's handle around the two columns.
    const QSize around =
        page_least - QSize(controls_scroll->minimumWidth() + result_text->minimumWidth(), 0);
    const int log_width = 2 * result_text->minimumWidth();
    const QSize wish(
        controls_scroll->minimumWidth() + log_width + around.width(),
        std::max(800, controls_least.height() + page->layout()->contentsMargins().top() +
                          page->layout()->contentsMargins().bottom() + status_bar));
    QSize size = wish.expandedTo(least);
    // Scrolling one way takes room for its scroll bar the other way.
    if (size.width() > room.width()) size.rheight() += bar;
    size = size.boundedTo(room);
    setMinimumSize(least.boundedTo(size));
    resize(size);
    log_splitter->setSizes({controls_scroll->minimumWidth(), size.width()});
    const QSize outer = size + frame;
    move(free.x() + std::max(0, (free.width() - outer.width()) / 2),
         free.y() + std::max(0, (free.height() - outer.height()) / 2));
}

// Accepted at once when no job runs; with a job running, the job controller
// asks whether to stop it and save, or to keep working (JobController::
// may_close), and the window closes itself once the stopped job has saved.
void VantorixApp::closeEvent(QCloseEvent* event) {
    if (job_controller && !job_controller->may_close()) {
        event->ignore();
        return;
    }
    event->accept();
}

}  // namespace vantorix::ui
