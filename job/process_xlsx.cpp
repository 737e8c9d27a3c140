#include "job/process_xlsx.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "core/error.h"
#include "core/log.h"
#include "core/new_file.h"
#include "core/text.h"
#include "fetch/connection_pool.h"
#include "fetch/download_image.h"
#include "fetch/image_url.h"
#include "fetch/retry_notice.h"
#include "fetch/transfer_cancel.h"
#include "fetch/url_parts.h"
#include "imaging/compress_image.h"
#include "imaging/vips_runtime.h"
#include "job/ahead_turn.h"
#include "job/cell_text.h"
#include "job/generate_filename.h"
#include "job/link_cells.h"
#include "job/read_ahead.h"
#include "xlsx/workbook.h"

namespace fs = std::filesystem;

namespace vantorix::job {

namespace {

const char* const DOWNLOAD_FOLDER = "原图";
const char* const COMPRESSED_FOLDER = "压缩后图片";
// What the result's name says after the workbook's name: a job that went
// through every cell, and one that was stopped.
const char* const FINISHED_MARK = "_处理完成_";
const char* const PARTIAL_MARK = "_部分结果_";

std::string join_path(const std::string& folder, const std::string& name) {
    return (fs::u8path(folder) / fs::u8path(name)).u8string();
}

std::string underscored(std::string title) {
    for (char& c : title)
        if (c == ' ') c = '_';
    return title;
}

bool holds_text(const xlsx::CellValue& v) {
    using Kind = xlsx::CellValue::Kind;
    // Formulas and error codes read as non-empty texts.
    return (v.kind == Kind::text && !v.text.empty()) || v.kind == Kind::formula ||
           v.kind == Kind::error;
}

}  // namespace

std::string cell_address(const xlsx::Cell& cell, bool* from_hyperlink, bool follow_linked_text) {
    if (from_hyperlink) *from_hyperlink = false;
    if (holds_text(cell.value)) {
        std::string t = text::trim(cell.value.text);
        if (text::starts_with(t, "http://") || text::starts_with(t, "https://")) return t;
        const bool follow = follow_linked_text && cell.value.kind != xlsx::CellValue::Kind::formula;
        if (!follow) return std::string();
    }
    if (cell.hyperlink && !cell.hyperlink->empty()) {
        std::string t = text::trim(*cell.hyperlink);
        if (text::starts_with(t, "http://") || text::starts_with(t, "https://")) {
            if (from_hyperlink) *from_hyperlink = true;
            return t;
        }
    }
    return std::string();
}

int count_addresses(const std::string& url) {
    int n = 0;
    for (const char* scheme : {"http://", "https://"}) {
        for (size_t pos = url.find(scheme); pos != std::string::npos;
             pos = url.find(scheme, pos + 1))
            ++n;
    }
    return n;
}

std::string url_extension(const std::string& url) {
    std::string path = fetch::split_url(url).path;
    size_t slash = path.rfind('/');
    std::string segment = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string ext = text::split_extension(segment).second;
    return ext.empty() ? std::string(".jpg") : ext;
}

int parse_height(const std::string& input) {
    std::string t = text::trim(input);
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i == t.size()) throw Error("图片高度不是整数: '" + input + "'");
    long long value = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') throw Error("图片高度不是整数: '" + input + "'");
        value = value * 10 + (t[i] - '0');
        if (value > 1000000) throw Error("图片高度超出范围: '" + input + "'");
    }
    return static_cast<int>(negative ? -value : value);
}

std::string file_time_stamp() {
    return text::local_time("%Y%m%d_%H%M%S");
}

namespace {

// The longest file name common file systems take, in bytes.
constexpr std::size_t MAX_NAME_BYTES = 255;
// Room kept for the "_2", "_3", ... that a result takes when its name is
// already held.
constexpr std::size_t RESULT_SUFFIX_ROOM = 6;
// The job folder likewise: "_2" up to "_{MAX_JOB_FOLDERS}" when the names
// before are held.
constexpr int MAX_JOB_FOLDERS = 9999;
constexpr std::size_t FOLDER_SUFFIX_ROOM = 5;

// The stem and extension of the input file's name, as the job folder and the
// result take them: bytes that are not UTF-8 (a file name on Linux may hold
// any) become "_", so that every name the job writes is UTF-8.
std::pair<std::string, std::string> input_name_parts(const std::string& input_file) {
    auto [stem, extension] = text::split_extension(fs::u8path(input_file).filename().u8string());
    return {text::replace_invalid_utf8(stem, "_"), text::replace_invalid_utf8(extension, "_")};
}

// Names of the job folder and of the result that cannot be made are refused
// before the job begins, not after every picture has been downloaded.
void check_name_lengths(const std::string& stem, const std::string& extension,
                        const std::string& stamp) {
    const std::string folder = stem + "_" + stamp;
    // Room for either result, finished or stopped.
    std::string result = stem + FINISHED_MARK + stamp + extension;
    const std::string partial = stem + PARTIAL_MARK + stamp + extension;
    if (partial.size() > result.size()) result = partial;
    if (folder.size() + FOLDER_SUFFIX_ROOM > MAX_NAME_BYTES ||
        result.size() + RESULT_SUFFIX_ROOM > MAX_NAME_BYTES)
        throw Error("工作簿文件名过长: 结果文件名 " + result + " 有 " +
                    std::to_string(result.size()) + " 字节，超出文件系统允许的 " +
                    std::to_string(MAX_NAME_BYTES - RESULT_SUFFIX_ROOM) +
                    " 字节，请缩短工作簿文件名后重试");
}

// Makes `path` as a new folder with a single mkdir: true when this call made
// it, false when anything already holds the name (a folder, a file, a
// symbolic link, even one that leads nowhere), which is never followed.
bool make_new_folder(const std::string& path) {
    std::error_code ec;
    if (fs::create_directory(fs::u8path(path), ec)) return true;
    if (!ec || ec == std::errc::file_exists) return false;
    throw Error("无法创建输出目录 " + path + ": " + ec.message());
}

// The job folder `{name}` inside `parent`, made new for this run; when the
// name is held (another run of the same workbook in the same second, or
// anything else), "{name}_2", "{name}_3", ... Makes `parent` when missing.
std::string make_job_folder(const std::string& parent, const std::string& name) {
    std::error_code ec;
    if (!fs::exists(fs::u8path(parent), ec)) fs::create_directories(fs::u8path(parent));
    for (int n = 1; n <= MAX_JOB_FOLDERS; ++n) {
        const std::string path = join_path(parent, n == 1 ? name : name + "_" + std::to_string(n));
        if (make_new_folder(path)) return path;
    }
    throw Error("无法创建输出目录: " + join_path(parent, name) + " 及其后的 " +
                std::to_string(MAX_JOB_FOLDERS - 1) + " 个名称均已被占用");
}

// The job writes only into real folders: a symbolic link where one of the
// job folder's sub-folders belongs would lead its files elsewhere.
void make_real_folder(const std::string& path) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(fs::u8path(path), ec);
    if (st.type() == fs::file_type::not_found) {
        fs::create_directories(fs::u8path(path));
        return;
    }
    if (st.type() != fs::file_type::directory)
        throw Error("无法使用输出目录 " + path + ": 它不是普通文件夹（可能是文件或符号链接）");
}

}  // namespace

struct WorkbookJob::SheetPass {
    std::string title;
    std::string label;  // the title, underscored once a picture check has passed
    int total_rows = 0;
    ColumnWidths column_widths;
};

WorkbookJob::WorkbookJob(std::string input_file, std::string output_file, JobParams params,
                         JobReporter& reporter)
    : input_file_(std::move(input_file)),
      output_file_(std::move(output_file)),
      params_(std::move(params)),
      reporter_(reporter) {}

void WorkbookJob::request_stop() {
    stop_requested_.store(true);
    std::lock_guard<std::mutex> lock(read_ahead_mutex_);
    if (read_ahead_) read_ahead_->call_off();
}

void WorkbookJob::run() {
    try {
        int height = params_.img_height ? parse_height(*params_.img_height) : 100;
        const std::string column = params_.rename_column.value_or("");
        if (params_.use_custom_rename.value_or(false) && !column.empty())
            reporter_.progress("使用自定义重命名模式，参考列: " + column);
        else
            reporter_.progress("使用默认重命名模式（行号_列号_工作表名）");
        process_xlsx(input_file_, output_file_, height);
    } catch (...) {
        std::string description = describe(std::current_exception());
        log::exception("处理失败: " + description);
        reporter_.finish(false, "处理失败: " + description, std::string());
        return;
    }
    reporter_.finish(true, stopped_ ? "任务已停止，已保存已处理的部分" : "任务完成", output_dir_);
}

void WorkbookJob::process_xlsx(const std::string& input_file, const std::string& output_file,
                               int img_height) {
    img_height_ = img_height;
    // A stop calls off this thread's requests under way.
    fetch::CancelScope cancel(stop_requested_);
    // Connections and TLS sessions are kept for the whole job, by this
    // thread and by the read-ahead's workers.
    fetch::ConnectionPool connections;
    fetch::PoolScope own_connections(connections);
    reporter_.progress("开始处理Excel文件: " + input_file);
    reporter_.progress("输出目录: " + output_file);

    const std::string stamp = file_time_stamp();
    auto [stem, extension] = input_name_parts(input_file);
    check_name_lengths(stem, extension, stamp);
    log::info("处理xlsx格式");

    // Each run has a job folder of its own: a folder already there, even of
    // a run started in the same second, is never used.
    const std::string first_choice = stem + "_" + stamp;
    output_dir_ = make_job_folder(output_file, first_choice);
    if (fs::u8path(output_dir_).filename().u8string() != first_choice)
        reporter_.progress("输出目录 " + join_path(output_file, first_choice) + " 已被占用，改用 " +
                           output_dir_);
    reporter_.progress("创建输出目录: " + output_dir_);
    downloaded_images_dir_ = join_path(output_dir_, DOWNLOAD_FOLDER);
    compressed_dir_ = join_path(output_dir_, COMPRESSED_FOLDER);
    make_real_folder(downloaded_images_dir_);
    make_real_folder(compressed_dir_);
    names_ = JobNames(downloaded_images_dir_, compressed_dir_);

    xlsx::Workbook workbook = xlsx::Workbook::load(input_file);
    std::vector<std::string> titles = workbook.sheet_titles();
    sheet_count_ = titles.size();
    std::string joined;
    for (size_t i = 0; i < titles.size(); ++i) joined += (i ? ", " : "") + titles[i];
    std::string loaded = "Excel文件包含 " + std::to_string(titles.size()) + " 个工作表: " + joined;
    log::info(loaded);
    reporter_.progress(loaded);
    if (titles.empty()) {
        reporter_.progress("无法读取到工作表");
        return;
    }

    total_cells_ = processed_images_ = error_images_ = 0;
    error_messages_.clear();
    failed_downloads_.clear();
    failed_cells_.clear();
    passed_over_.clear();
    embedded_urls_.clear();

    // The link cells ahead are checked, downloaded and compressed while the
    // job is at an earlier one; each is settled at its turn. Gone (with its
    // scratch folder) before the save, or when the pass ends early.
    std::unique_ptr<ReadAhead> read_ahead;
    std::vector<LinkCell> links =
        find_link_cells(workbook, params_.follow_linked_text.value_or(false));
    reporter_.links_found(static_cast<long long>(links.size()));
    const int parallel = params_.parallel.value_or(DEFAULT_PARALLEL);
    if (parallel > 1) {
        imaging::ensure_vips();  // before other threads read the environment
        if (!links.empty()) {
            try {
                read_ahead = std::make_unique<ReadAhead>(std::move(links), output_dir_,
                                                         read_ahead_limits(parallel), &connections);
            } catch (...) {
                // Then every cell is done at its turn.
                log::debug("无法预先下载: " + describe(std::current_exception()));
            }
        }
    }
    // request_stop reaches the read-ahead's requests through read_ahead_,
    // which is cleared before the read-ahead goes, however the pass ends.
    struct Forget {
        WorkbookJob& job;
        ~Forget() { job.show_read_ahead(nullptr); }
    } forget{*this};
    show_read_ahead(read_ahead.get());

    for (size_t i = 0; i < workbook.sheet_count() && !stopped_; ++i)
        process_sheet(workbook.sheet(i), i);
    // After a stop this also waits for the work ahead still in flight (its
    // requests called off) and drops it, with its scratch folder.
    show_read_ahead(nullptr);
    read_ahead.reset();

    save(workbook);
    (void)extension;
}

void WorkbookJob::process_sheet(xlsx::Sheet& ws, std::size_t sheet_index) {
    SheetPass pass;
    pass.title = ws.title();
    pass.label = pass.title;
    reporter_.progress("\n开始处理工作表: " + pass.title);
    if (!ws.is_worksheet()) {
        // Chart and dialog sheets hold no cells.
        log::info("跳过非工作表: " + pass.title);
        return;
    }
    pass.total_rows = ws.max_row();
    log::info("Excel文件包含 " + std::to_string(pass.total_rows) + " 行");

    xlsx::RowCursor cursor = ws.rows();
    std::vector<int> columns;
    while (cursor.next()) {
        const xlsx::Row& row = cursor.row();
        if (row.hidden()) {
            log::info("跳过隐藏行: " + std::to_string(row.number()));
            // Its cells are only looked at to say which addresses were left.
            for (const xlsx::Cell& c : row.cells())
                account_passed_over(pass, row.cell(c.column), true);
            continue;
        }
        log::info("遍历每一行");
        // Places without a cell give no address; visit the cells there are.
        columns.clear();
        for (const xlsx::Cell& c : row.cells()) columns.push_back(c.column);
        for (int column : columns) {
            const xlsx::Cell cell = row.cell(column);
            const LinkAddress address =
                link_address(cell, params_.follow_linked_text.value_or(false));
            if (address.url.empty()) {
                account_passed_over(pass, cell, false);
                continue;
            }
            if (take_stop(pass, cell)) return;
            if (address.from_hyperlink) log::info("超链接值为" + address.url);
            if (address.count == AddressCount::query_value) {
                log::info("检测到URL包含URL参数值，这是有效的单一图片链接，继续处理");
            } else if (address.count == AddressCount::several) {
                log::info("这个单元格含有多个独立链接，跳过处理");
                account_passed_over(pass, cell, false);
                continue;
            }
            std::shared_ptr<AheadLink> ahead;
            if (read_ahead_)
                ahead =
                    read_ahead_->take(LinkCell{sheet_index, cell.row, cell.column, address.url});
            // Taking the work ahead may have waited for its address
            // check: a stop asked meanwhile leaves this cell unstarted too,
            // and its download is not waited for.
            if (read_ahead_ && take_stop(pass, cell)) {
                read_ahead_->call_off();
                return;
            }
            if (!process_link_cell(pass, ws, cell, address.url, ahead.get())) return;
        }
    }
    log::info("完成处理工作表: " + pass.label);
}

void WorkbookJob::account_passed_over(const SheetPass& pass, const xlsx::Cell& cell,
                                      bool hidden_row) {
    const std::optional<PassedOver> found =
        passed_over(cell, hidden_row, params_.follow_linked_text.value_or(false));
    if (!found) return;
    LinkOutcome outcome;
    outcome.sheet = pass.title;
    outcome.row = cell.row;
    outcome.column = cell.column;
    outcome.url = found->url;
    outcome.kind = LinkOutcome::Kind::passed_over;
    outcome.reason = pass_over_text(found->reason);
    outcome.passed_over = found->reason;
    link_done(outcome);
}

void WorkbookJob::link_done(const LinkOutcome& outcome) {
    using Kind = LinkOutcome::Kind;
    const ListedCell listed{outcome.sheet, outcome.row,    outcome.column,
                            outcome.url,   outcome.reason, outcome.passed_over};
    switch (outcome.kind) {
        case Kind::picture_failed:
        case Kind::cell_failed:
        case Kind::download_missing:
            failed_cells_.push_back(listed);
            break;
        case Kind::passed_over:
            passed_over_.push_back(listed);
            break;
        case Kind::embedded:
            embedded_urls_[{outcome.sheet, outcome.row, outcome.column}] = outcome.url;
            break;
        case Kind::download_failed:
        case Kind::not_picture:
            break;
    }
    reporter_.link_done(outcome);
}

void WorkbookJob::show_read_ahead(ReadAhead* read_ahead) {
    std::lock_guard<std::mutex> lock(read_ahead_mutex_);
    read_ahead_ = read_ahead;
    // A stop asked before the read-ahead began calls off its requests too.
    if (read_ahead_ && stop_requested_.load()) read_ahead_->call_off();
}

bool WorkbookJob::take_stop(const SheetPass& pass, const xlsx::Cell& cell) {
    if (!stop_requested_.load()) return false;
    stopped_ = true;
    log::info("已收到停止请求，剩余的单元格不再处理: 工作表 [" + pass.title + "] 单元格 [" +
              std::to_string(cell.row) + ", " + std::to_string(cell.column) + "] 起");
    return true;
}

bool WorkbookJob::process_link_cell(SheetPass& pass, xlsx::Sheet& ws, const xlsx::Cell& cell,
                                    const std::string& url, AheadLink* ahead) {
    ++total_cells_;
    reporter_.link_started(pass.title, cell.row, cell.column, url);
    // A stop that came while the cell's requests were under way called them
    // off: the cell stays as it was, uncounted, and nothing is reported
    // for it.
    auto called_off = [&] {
        if (!take_stop(pass, cell)) return false;
        --total_cells_;
        log::info("单元格 [" + std::to_string(cell.row) + ", " + std::to_string(cell.column) +
                  "] 的处理已取消，保持原样: " + url);
        return true;
    };
    const std::string row_text = std::to_string(cell.row);
    const std::string column_text = std::to_string(cell.column);
    auto done = [&](LinkOutcome::Kind kind, std::string reason = std::string(),
                    std::string downloaded = std::string()) {
        link_done(LinkOutcome{pass.title, cell.row, cell.column, url, kind, std::move(reason),
                              std::move(downloaded), std::string()});
    };
    try {
        log::info("\n---------------共计[" + std::to_string(sheet_count_) +
                  "] 个工作表，当前工作表 [" + pass.label + "]，当前处理表格行数[" + row_text +
                  "/" + std::to_string(pass.total_rows) + "]--------------");
        reporter_.progress("判断URL是否为图片" + url);
        const bool picture =
            ahead ? settle_check(*ahead) : fetch::is_image_url(url) || fetch::check_if_image(url);
        if (called_off()) return false;
        if (!picture) {
            reporter_.progress("非图片URL，跳过处理");
            log::info("工作表 [" + pass.label + "] 单元格 [" + row_text + ", " + column_text +
                      "] 包含非图片URL，跳过处理: " + url);
            done(LinkOutcome::Kind::not_picture);
            return true;
        }
        log::info("确认工作表 [" + pass.label + "] 单元格 [" + row_text + ", " + column_text +
                  "] 包含图片URL: " + url);
        reporter_.progress("确认为图片URL准备下载");

        const std::string ext = url_extension(url);
        pass.label = underscored(pass.title);
        const std::string file_name =
            generate_filename(ws, cell, ext, downloaded_images_dir_, pass.label, params_, &names_);
        names_.reserve(file_name);
        const std::string planned = join_path(downloaded_images_dir_, file_name);
        reporter_.progress("准备下载图片: " + url + " 保存到: " + planned);

        // The download (and compression) ahead may still run: its retries
        // are shown as they come.
        if (ahead) {
            ahead->wait_for(
                AheadStage::finished, [this](const std::string& line) { reporter_.progress(line); },
                [this, &url](int seconds) { reporter_.waiting(url, seconds); });
            // What was called off there is dropped with the scratch folder.
            if (!(ahead->downloaded && ahead->download.success) && called_off()) return false;
        }
        fetch::DownloadResult download;
        if (ahead && ahead->downloaded && download_fits(*ahead, planned)) {
            download = settle_download(*ahead, planned);
        } else {
            fetch::RetryListener retries([this](const fetch::RetryNotice& notice) {
                reporter_.progress(fetch::retry_line(notice));
            });
            download = fetch::download_image(url, planned);
        }
        if (!download.success && called_off()) return false;
        names_.reserve(download.image_path);
        if (!download.success) {
            std::string line = "下载图片失败: " + url + ", 原因: " + download.error_msg;
            log::error(line);
            reporter_.progress(line);
            ws.set_cell_text(cell.row, cell.column,
                             fit_cell_text("[下载图片失败,请确定链接能在浏览器中打开]" + url));
            if (download.kind != fetch::DownloadFailure::Refused) {
                error_messages_.push_back("工作表 [" + pass.label + "] 单元格 [" + row_text + ", " +
                                          column_text + "] 下载图片失败: " + download.error_msg);
                failed_downloads_.push_back(error_messages_.back());
            }
            done(LinkOutcome::Kind::download_failed, download.error_msg);
            return true;
        }
        reporter_.progress("下载图片成功");
        std::error_code ec;
        if (!fs::exists(fs::u8path(download.image_path), ec)) {
            log::warning("无法找到下载的图片: " + download.image_path);
            done(LinkOutcome::Kind::download_missing, "无法找到下载的图片: " + download.image_path);
            return true;
        }
        process_picture(pass, ws, cell, url, download.image_path, file_name, ahead);
        return true;
    } catch (...) {
        std::string description = describe(std::current_exception());
        if (called_off()) {
            log::info("停止时的错误: " + description);
            return false;
        }
        std::string line = "处理图片时出错 " + url + ": " + description;
        log::exception(line);
        error_messages_.push_back(line);
        // The description may repeat the address: both may not fit a cell.
        ws.set_cell_text(cell.row, cell.column,
                         fit_cell_text("处理图片时出错 " + description + " " + url));
        done(LinkOutcome::Kind::cell_failed, description);
    }
    return true;
}

void WorkbookJob::process_picture(SheetPass& pass, xlsx::Sheet& ws, const xlsx::Cell& cell,
                                  const std::string& url, const std::string& downloaded_path,
                                  const std::string& file_name, AheadLink* ahead) {
    LinkOutcome outcome{pass.title, cell.row,      cell.column,     url,
                        {},         std::string(), downloaded_path, std::string()};
    try {
        const std::string wanted = join_path(compressed_dir_, file_name);
        std::optional<imaging::CompressionResult> settled;
        if (ahead) settled = settle_compression(*ahead, downloaded_path, wanted);
        imaging::CompressionResult compressed =
            settled ? *settled : imaging::compress_image(downloaded_path, wanted);
        names_.reserve(compressed.image_path);
        names_.reserve(compressed.output_path);
        outcome.downloaded_path = compressed.image_path;
        outcome.compressed_path = compressed.output_path;
        std::string picture;
        if (compressed.failure == imaging::CompressionFailure::none) {
            log::info("成功压缩图片: " + compressed.output_path);
            reporter_.progress("成功压缩图片");
            picture = compressed.output_path;
        } else {
            log::warning("图片压缩失败，将使用原图: " + compressed.image_path);
            picture = compressed.image_path;
            outcome.reason = "图片压缩失败，已使用原图";
        }
        Placement placed = place_picture(ws, cell, picture, img_height_, pass.column_widths);
        ++processed_images_;
        const std::string rows = std::to_string(cell.row) + "/" + std::to_string(pass.total_rows);
        const long long sum = processed_images_ + error_images_;
        log::info("成功处理图片(" + std::to_string(processed_images_) + "/" +
                  std::to_string(total_cells_) + "): " + url +
                  ", 显示尺寸: " + std::to_string(placed.display_width) + "x" +
                  std::to_string(img_height_) + ", 原始尺寸: " + std::to_string(placed.width) +
                  "x" + std::to_string(placed.height));
        log::info("当前处理行数" + rows + "，当前sheet名称" + pass.label + "，成功数量" +
                  std::to_string(processed_images_) + "，失败数量" + std::to_string(error_images_) +
                  "，共计" + std::to_string(sum));
        reporter_.status(JobStatus{rows, pass.label, processed_images_, error_images_, sum});
        outcome.kind = LinkOutcome::Kind::embedded;
    } catch (...) {
        ++error_images_;
        const std::string description = describe(std::current_exception());
        std::string line = "图片处理出错: " + description;
        log::exception(line);
        error_messages_.push_back(line);
        outcome.kind = LinkOutcome::Kind::picture_failed;
        outcome.reason = description;
    }
    link_done(outcome);
}

void WorkbookJob::save(xlsx::Workbook& workbook) {
    log::info("开始保存文件");
    workbook.set_active_sheet(0);
    reporter_.progress("\n开始保存Excel文件...");
    for (size_t i = 0; i < workbook.sheet_count(); ++i) {
        xlsx::Sheet& ws = workbook.sheet(i);
        if (ws.is_worksheet()) ws.set_view("A1", "A1", "A1");
    }
    // Pictures are read for the save now; one whose file is gone or changed
    // fails alone, as if it could not have been placed.
    for (const xlsx::PictureFailure& f : workbook.stage_pictures(output_dir_)) {
        xlsx::Sheet& ws = workbook.sheet(f.sheet);
        ws.revert_cell_text(f.row, f.column);
        --processed_images_;
        ++error_images_;
        std::string line = "图片处理出错: " + f.description;
        log::error(line);
        error_messages_.push_back(line);
        reporter_.link_revised(LinkOutcome{ws.title(), f.row, f.column, std::string(),
                                           LinkOutcome::Kind::picture_failed, f.description,
                                           std::string(), std::string()});
        auto url = embedded_urls_.find({ws.title(), f.row, f.column});
        failed_cells_.push_back(
            ListedCell{ws.title(), f.row, f.column,
                       url == embedded_urls_.end() ? std::string() : url->second, f.description});
    }
    auto [stem, extension] = input_name_parts(input_file_);
    const std::string name =
        stem + (stopped_ ? PARTIAL_MARK : FINISHED_MARK) + file_time_stamp() + extension;
    const std::string written = workbook.save(join_path(output_dir_, name));
    result_path_ = written;
    reporter_.progress("Excel文件已保存为: " + fs::u8path(written).filename().u8string());

    const long long sum = processed_images_ + error_images_;
    reporter_.progress("\n处理完成:\n- 成功处理图片: " + std::to_string(processed_images_) +
                       " 张\n- 处理失败: " + std::to_string(error_images_) + " 张\n- 总计处理: " +
                       std::to_string(sum) + " 张\n- 输出目录: " + output_dir_ +
                       (stopped_ ? "\n- 任务已停止：剩余的单元格未处理" : ""));
    // The cells whose download failed, as the problem list below names them,
    // so that the user sees which ones without reading the program log.
    if (!failed_downloads_.empty()) {
        std::string list =
            "\n下载失败的单元格 (" + std::to_string(failed_downloads_.size()) + " 个):";
        for (const std::string& entry : failed_downloads_) list += "\n- " + entry;
        reporter_.progress(list);
    }
    send_end_lists();
    if (!error_messages_.empty()) {
        std::string all;
        for (size_t i = 0; i < error_messages_.size(); ++i)
            all += (i ? "\n" : "") + error_messages_[i];
        log::warning("处理过程中遇到以下问题：\n" + all);
    }
}

namespace {

std::string listed_place(const std::string& sheet, int row, int column) {
    return "工作表 [" + sheet + "] 单元格 " + xlsx::cell_reference(row, column);
}

}  // namespace

void WorkbookJob::send_end_lists() {
    if (!failed_cells_.empty()) {
        std::string list = "\n处理失败的单元格 (" + std::to_string(failed_cells_.size()) + " 个):";
        for (const ListedCell& c : failed_cells_)
            list += "\n- " + listed_place(c.sheet, c.row, c.column) +
                    (c.url.empty() ? std::string() : " " + c.url) + " 原因: " + c.reason;
        reporter_.progress(list);
    }
    if (!passed_over_.empty()) {
        // How many for each reason, in the order of the reasons, then the cells.
        std::map<PassOver, std::size_t> counts;
        for (const ListedCell& c : passed_over_) ++counts[c.passed_over];
        std::string list = "\n已跳过的单元格 (" + std::to_string(passed_over_.size()) + " 个): ";
        bool first = true;
        for (const auto& [reason, count] : counts) {
            list += (first ? "" : "，") + std::string(pass_over_text(reason)) + " " +
                    std::to_string(count) + " 个";
            first = false;
        }
        for (const ListedCell& c : passed_over_)
            list += "\n- " + listed_place(c.sheet, c.row, c.column) + " " + c.reason + ": " + c.url;
        reporter_.progress(list);
    }
}

}  // namespace vantorix::job
