// /etc/multibin.conf through the real reader, from a memory file: any text ends in
// rules or a parse-error reason with the number of a line the file has.
#include "core/core.h"
#include "tests/fuzz/fuzz_support.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<char> text(data, data + size);
    FILE *f = fmemopen(text.data(), text.size(), "r");
    if (!f)
        return 0;
    privilege_rule *rules = nullptr;
    int line_no = 0;
    const char *reason = read_privilege_rules(f, &rules, &line_no);
    fclose(f);
    int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    if (text.back() != '\n')
        lines++;
    if (line_no < 0 || line_no > lines || (reason && line_no == 0))
        abort();
    free_privilege_rules(rules);
    return 0;
}
