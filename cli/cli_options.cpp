/*
 * Turns the argument list into a CliOptions in two passes. The first looks for help and version
 * alone and returns before anything else is checked; the second reads options from left to right
 * and gathers the remaining arguments as positional ones. The first problem found puts its message
 * in `error` and ends the parse. Nothing here touches the disk: whether the paths are usable is
 * for the caller to find out.
 */
#include "cli/cli_options.h"

#include <algorithm>

#include "core/text.h"

namespace vantorix::cli {

// The text spells out the heights, the default height and the limits of --parallel, so a change to
// HEIGHTS, parse_options or job::MAX_PARALLEL must be made here by hand as well.
const char* const USAGE =
    "用法: vantorix-cli WORKBOOK OUTPUT_FOLDER [--height N] [--rename-column LETTERS] [--parallel "
    "N] [--report FILE.csv] [--follow-linked-text] [--verbose]\n"
    "      vantorix-cli --help | --version\n"
    "  WORKBOOK                  要处理的 .xlsx 文件\n"
    "  OUTPUT_FOLDER             导出位置（在其中创建任务文件夹）\n"
    "  --height N                嵌入图片高度(像素): 20, 30, 50, 100, 200, 300, 400, 500；默认 "
    "100\n"
    "  --rename-column LETTERS   根据指定列的内容重命名，如 A 或 AB\n"
    "  --parallel N              同时检查、下载和压缩的链接数(1-32)；1 为逐个处理；默认 6。\n"
    "                            结果与逐个处理完全相同，只是更快\n"
    "  --report FILE.csv         任务结束时写出每个链接单元格的结果(CSV, "
    "UTF-8)，任务失败时也写出；\n"
    "                            含链接却被跳过的单元格记为“已跳过”，原因列说明原因；\n"
    "                            最后一行的工作表列为 [任务]，结果列为任务的结局(任务完成、\n"
    "                            任务已停止，部分完成、任务失败)，原因列为任务的消息。任务失败时\n"
    "                            已放入的图片记为“未保存”。报告不能是要处理的工作簿，也不能\n"
    "                            写在任务文件夹中\n"
    "  --follow-linked-text      处理带文字的超链接：单元格文字不是链接、但超链接指向图片地址时，\n"
    "                            也作为链接单元格处理(图片放入后清除其文字)；默认跳过\n"
    "  --verbose                 在标准错误输出中显示程序日志(INFO 及以上)\n"
    "  -h, --help                显示本帮助\n"
    "  --version                 显示版本\n";

namespace {

// Compared as text, not as numbers: "050" is refused although "50" is listed. The error message in
// parse_options repeats the list.
const std::vector<std::string> HEIGHTS = {"20", "30", "50", "100", "200", "300", "400", "500"};

}  // namespace

// After help or version the two paths are still empty, so a caller must look at `action` before it
// uses them. `error` is written only on the ways out that return nothing.
std::optional<CliOptions> parse_options(const std::vector<std::string>& args, std::string& error) {
    CliOptions options;
    // The parameters not set here, such as `parallel`, keep the defaults of JobParams unless an
    // option changes them.
    options.params.img_height = "100";
    options.params.use_custom_rename = false;
    options.params.rename_column = "";
    std::vector<std::string> positional;
    for (const std::string& a : args) {
        // Help wins over version in either order: it overwrites a version already found, while
        // version is taken only if nothing was found before.
        if (a == "-h" || a == "--help") options.action = CliOptions::Action::help;
        if (a == "--version" && options.action == CliOptions::Action::run)
            options.action = CliOptions::Action::version;
    }
    if (options.action != CliOptions::Action::run) return options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the argument after the option and moves `i` onto it, so that the loop's own ++i
        // steps past it. With "--height 50 in.xlsx", i goes from 0 to 1 here and the loop goes on
        // at 2. The next argument is taken whatever it looks like: "--height --verbose" is refused
        // as a bad height.
        auto value = [&](const std::string& name) -> std::optional<std::string> {
            if (i + 1 >= args.size()) {
                error = name + " 需要一个值";
                return std::nullopt;
            }
            return args[++i];
        };
        if (a == "--height") {
            auto v = value(a);
            if (!v) return std::nullopt;
            if (std::find(HEIGHTS.begin(), HEIGHTS.end(), *v) == HEIGHTS.end()) {
                error = "图片高度必须是 20, 30, 50, 100, 200, 300, 400 或 500 之一: " + *v;
                return std::nullopt;
            }
            options.params.img_height = *v;
        } else if (a == "--rename-column") {
            auto v = value(a);
            if (!v) return std::nullopt;
            // Trimmed before the empty check, so a value of blanks counts as no column; " ab "
            // becomes "AB".
            const std::string letters = text::ascii_upper(text::trim(*v));
            if (letters.empty()) {
                error = "选择了自定义重命名但未指定列号";
                return std::nullopt;
            }
            if (!std::all_of(letters.begin(), letters.end(),
                             [](char c) { return c >= 'A' && c <= 'Z'; })) {
                error = "列号格式不正确，请输入如A、B、C或AA、AB等格式";
                return std::nullopt;
            }
            // Set together and only after both checks, so a true flag always comes with a column
            // of one or more letters A to Z.
            options.params.use_custom_rename = true;
            options.params.rename_column = letters;
        } else if (a == "--parallel") {
            auto v = value(a);
            if (!v) return std::nullopt;
            const std::string n = text::trim(*v);
            int count = 0;
            // At most two digits may reach std::stoi, so it can neither throw nor overflow. "06"
            // gives 6; "006", "+6" and "6x" are refused.
            bool digits =
                !n.empty() && n.size() <= 2 &&
                std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (digits) count = std::stoi(n);
            // "0" passes the digit test and is caught by the range.
            if (!digits || count < 1 || count > job::MAX_PARALLEL) {
                error = "--parallel 必须是 1 到 " + std::to_string(job::MAX_PARALLEL) +
                        " 之间的整数: " + *v;
                return std::nullopt;
            }
            options.params.parallel = count;
        } else if (a == "--report") {
            auto v = value(a);
            if (!v) return std::nullopt;
            if (v->empty()) {
                error = "--report 需要一个文件名";
                return std::nullopt;
            }
            options.report = *v;
        } else if (a == "--follow-linked-text") {
            options.params.follow_linked_text = true;
        } else if (a == "--verbose") {
            // A lone "-" and an empty argument fall through to the positional ones. There is no
            // "--" to end the options, so a file named "-a.xlsx" has to be given as "./-a.xlsx".
            options.verbose = true;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            error = "未知选项: " + a;
            return std::nullopt;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2) {
        error = positional.size() < 2 ? "缺少参数" : "参数过多";
        return std::nullopt;
    }
    // An empty argument, such as a quoted shell variable that is not set, counts towards the two
    // and needs its own message.
    if (positional[0].empty()) {
        error = "请选择Excel文件";
        return std::nullopt;
    }
    if (positional[1].empty()) {
        error = "请选择输出位置";
        return std::nullopt;
    }
    options.workbook = positional[0];
    options.output_folder = positional[1];
    return options;
}

}  // namespace vantorix::cli
