/*
 * Keeps the job's row, sheet and counts in counters_ and turns them into label texts.
 * update_status stores the values it was given, then redraws just those fields through show(),
 * which takes the wording from kFieldTexts and the widget from label(). The link bar and the
 * failed-downloads line bypass counters_ and are set directly. reset() brings everything back to
 * the start and also gives a new panel its first texts.
 */
#include "ui/status_panel.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>

namespace vantorix::ui {

namespace {

// UTF-8 texts, converted in show(). A new StatusPanel::Field needs a row in the table below, a
// place in kFields and in update_status's given[], and a case in show() and label().
struct FieldTexts {
    const char* first;   // before any value came
    const char* prefix;  // in front of a given value
};

// In the order of StatusPanel::Field.
const FieldTexts kFieldTexts[] = {
    {"当前处理Excel行数: 0", "当前处理行数: "}, {"当前Sheet名称: 无", "当前Sheet名称: "},
    {"下载图片成功数量: 0", "成功数量: "},      {"下载图片失败数量: 0", "失败数量: "},
    {"共计处理图片链接: 0", "共计: "},
};

}  // namespace

StatusPanel::StatusPanel(QWidget* parent) : QGroupBox(QStringLiteral("处理状态"), parent) {
    auto* grid = new QGridLayout(this);
    // The widgets are created without a parent; adding them to the grid makes them children of the
    // panel, which then deletes them.
    current_row_label = new QLabel;
    current_sheet_label = new QLabel;
    success_count_label = new QLabel;
    failed_count_label = new QLabel;
    total_count_label = new QLabel;
    download_failed_label = new QLabel;
    download_failed_label->setStyleSheet(QStringLiteral("QLabel { color: #E74C3C; }"));
    links_bar = new QProgressBar;
    links_bar->setAlignment(Qt::AlignCenter);
    // Writes to all the labels and the bar, so it must come after they are created.
    reset();
    grid->addWidget(current_row_label, 0, 0);
    grid->addWidget(current_sheet_label, 0, 1);
    grid->addWidget(success_count_label, 1, 0);
    grid->addWidget(failed_count_label, 1, 1);
    grid->addWidget(total_count_label, 2, 0, 1, 2);
    grid->addWidget(download_failed_label, 3, 0, 1, 2);
    grid->addWidget(links_bar, 4, 0, 1, 2);
}

void StatusPanel::reset() {
    counters_ = StatusCounters();
    for (Field field : kFields) show(field, false);
    // A range of 0 to 0 would turn QProgressBar into a busy indicator, so an empty bar is 0 of 1.
    links_bar->setRange(0, 1);
    links_bar->setValue(0);
    links_bar->setFormat(QStringLiteral("已处理链接: 0 / 0"));
    show_download_failures(0);
}

void StatusPanel::show_download_failures(long long count) {
    download_failed_label->setText(QStringLiteral("下载失败: ") + QString::number(count));
    download_failed_label->setVisible(count > 0);
}

void StatusPanel::show_links(long long done, long long total) {
    links_bar->setFormat(
        QStringLiteral("已处理链接: %1 / %2").arg(QString::number(done), QString::number(total)));
    if (total <= 0) {
        links_bar->setRange(0, 1);
        links_bar->setValue(1);
        return;
    }
    // The bar counts in int; a count past its range is shown in proportion.
    const long long scale = total > 1000000 ? total / 1000000 + 1 : 1;
    // For 2500000 of 5000000 the scale is 5 + 1 = 6, giving the value 416666 in a range up to
    // 833333; the text above keeps the true numbers. Capping `done` at `total` keeps the value
    // inside the range, and equal counts still fill the bar because both are divided alike.
    links_bar->setRange(0, static_cast<int>(total / scale));
    links_bar->setValue(static_cast<int>(std::min(done, total) / scale));
}

void StatusPanel::update_status(std::optional<QString> row, std::optional<QString> sheet,
                                std::optional<long long> success, std::optional<long long> failed,
                                std::optional<long long> total) {
    // A given 0 or empty string still counts as given: it overwrites the counter and is shown.
    // Only nullopt leaves a field alone.
    if (row) counters_.current_row = *row;
    if (sheet) counters_.current_sheet = *sheet;
    if (success) counters_.success_count = *success;
    if (failed) counters_.failed_count = *failed;
    if (total) counters_.total_count = *total;
    // Indexed by Field below, so the order must be that of the enum.
    const bool given[] = {row.has_value(), sheet.has_value(), success.has_value(),
                          failed.has_value(), total.has_value()};
    for (Field field : kFields)
        if (given[field]) show(field, true);
}

void StatusPanel::show_status(const job::JobStatus& status) {
    // All five values are passed, so every label leaves its first text, even for a count of 0.
    update_status(QString::fromStdString(status.row), QString::fromStdString(status.sheet),
                  status.success, status.failed, status.total);
}

void StatusPanel::show(Field field, bool given) {
    const FieldTexts& texts = kFieldTexts[field];
    // The first texts are fixed and do not read counters_, which is why reset() clears the
    // counters separately. Once row "12" is given, "当前处理Excel行数: 0" becomes "当前处理行数: 12".
    if (!given) {
        label(field)->setText(QString::fromUtf8(texts.first));
        return;
    }
    QString value;
    switch (field) {
        case kRow:
            value = counters_.current_row;
            break;
        case kSheet:
            value = counters_.current_sheet;
            break;
        case kSuccess:
            value = QString::number(counters_.success_count);
            break;
        case kFailed:
            value = QString::number(counters_.failed_count);
            break;
        case kTotal:
            value = QString::number(counters_.total_count);
            break;
    }
    label(field)->setText(QString::fromUtf8(texts.prefix) + value);
}

QLabel* StatusPanel::label(Field field) const {
    switch (field) {
        case kRow:
            return current_row_label;
        case kSheet:
            return current_sheet_label;
        case kSuccess:
            return success_count_label;
        case kFailed:
            return failed_count_label;
        // Leaves the switch for the return below, so the function ends in a return on every path.
        case kTotal:
            break;
    }
    return total_count_label;
}

}  // namespace vantorix::ui
