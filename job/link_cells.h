// Which cells are link cells, and a quick pass that lists a workbook's link
// cells in the order the job reaches them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "job/job_types.h"

namespace vantorix::xlsx {
class Workbook;
struct Cell;
}  // namespace vantorix::xlsx

namespace vantorix::job {

// How many addresses a cell's address holds.
enum class AddressCount {
    one,
    query_value,  // more than one, but the others are values of its query ("=http...")
    several,      // more than one: the cell is passed over
};

struct LinkAddress {
    std::string url;  // empty when the cell gives no address
    bool from_hyperlink = false;
    AddressCount count = AddressCount::one;
};

// The picture address a cell gives, and how many addresses it holds.
// `follow_linked_text`: JobParams::follow_linked_text.
LinkAddress link_address(const xlsx::Cell& cell, bool follow_linked_text = false);

// A cell passed over although it holds an address, and the address it holds
// (the one in its text, else its hyperlink's; for several addresses, the
// whole text).
struct PassedOver {
    PassOver reason = PassOver::none;
    std::string url;
};

// Why the job passes `cell` over although its text or hyperlink holds
// "http://" or "https://" (in any letter case); nothing when it holds no
// address or is a link cell. `hidden_row`: the cell's row is hidden.
std::optional<PassedOver> passed_over(const xlsx::Cell& cell, bool hidden_row,
                                      bool follow_linked_text);

// The reason as the job's lists and the report say it.
const char* pass_over_text(PassOver reason);

// A link cell the job will reach.
struct LinkCell {
    std::size_t sheet = 0;  // index in the workbook
    int row = 0;
    int column = 0;
    std::string url;

    bool operator==(const LinkCell& o) const {
        return sheet == o.sheet && row == o.row && column == o.column && url == o.url;
    }
};

// The link cells of every worksheet, in the order the job visits them:
// rows that are not hidden, cells left to right, cells with several
// addresses left out. Reads the sheets as they are now. A sheet that turns
// out broken ends the list there. Logs nothing, never throws.
std::vector<LinkCell> find_link_cells(xlsx::Workbook& workbook, bool follow_linked_text = false);

}  // namespace vantorix::job
