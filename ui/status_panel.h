// The window's status area ("处理状态"): the row and sheet being worked on
// and the job's three counts, each in a label of its own, and under them a
// bar for the whole job's link cells.
#pragma once

#include <QGroupBox>
#include <QString>

#include <optional>

#include "job/job_types.h"

class QLabel;
class QProgressBar;

namespace vantorix::ui {

struct WindowTestPeer;

// The values last shown in the status area.
struct StatusCounters {
    QString current_row = QStringLiteral("0");
    QString current_sheet;
    long long success_count = 0;
    long long failed_count = 0;
    long long total_count = 0;
};

class StatusPanel : public QGroupBox {
    Q_OBJECT
  public:
    // Starts as reset() leaves it.
    explicit StatusPanel(QWidget* parent = nullptr);

    // Back to the first counters (row "0", no sheet, no counts) and the first
    // texts: "当前处理Excel行数: 0", "当前Sheet名称: 无", "下载图片成功数量: 0",
    // "下载图片失败数量: 0", "共计处理图片链接: 0"; the bar empty.
    void reset();

    // The bar shows `done` of `total` link cells: "已处理链接: {done} / {total}".
    // With no link cells at all it is full.
    void show_links(long long done, long long total);

    // "下载失败: {count}" under the counts, shown only once a download of the
    // job failed (reset() hides it again).
    void show_download_failures(long long count);

    // Stores each given value in its counter and shows it in its label
    // ("当前处理行数: {row}", "当前Sheet名称: {sheet}", "成功数量: {n}",
    // "失败数量: {n}", "共计: {n}"); an absent one is left alone.
    void update_status(std::optional<QString> row = std::nullopt,
                       std::optional<QString> sheet = std::nullopt,
                       std::optional<long long> success = std::nullopt,
                       std::optional<long long> failed = std::nullopt,
                       std::optional<long long> total = std::nullopt);

    // Shows every field of a job's status record.
    void show_status(const job::JobStatus& status);

    const StatusCounters& counters() const { return counters_; }

  private:
    friend struct WindowTestPeer;  // tests/ui/window_peer.h: the labels, for tests

    enum Field { kRow, kSheet, kSuccess, kFailed, kTotal };
    static constexpr Field kFields[] = {kRow, kSheet, kSuccess, kFailed, kTotal};
    // The one place a label's text is made: the first text until a value
    // for the field came, then the field's prefix and the value.
    void show(Field field, bool given);
    QLabel* label(Field field) const;

    StatusCounters counters_;
    QLabel* current_row_label = nullptr;
    QLabel* current_sheet_label = nullptr;
    QLabel* success_count_label = nullptr;
    QLabel* failed_count_label = nullptr;
    QLabel* total_count_label = nullptr;
    QProgressBar* links_bar = nullptr;
    QLabel* download_failed_label = nullptr;  // hidden while no download failed
};

}  // namespace vantorix::ui
