// The URL, Base64 and HTML codings of httpd over any text, with the properties the
// server relies on: decoding never grows a text, HTML encoding leaves only letters,
// digits and character references that give the text back.
#include "httpd/httpd.h"
#include "tests/fuzz/fuzz_support.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

static void check_url(const std::vector<char> &text, url_mode mode)
{
    std::vector<char> t = text;
    url_result r = url_decode(t.data(), mode);
    size_t before = strlen(text.data());
    size_t after = strlen(t.data());
    if (r == url_result::ok && after > before)
        abort();
    if (mode == url_mode::form && r != url_result::ok)
        abort();
    // Without a '%' in the path there is nothing to decode.
    if (mode == url_mode::path && !strchr(text.data(), '%') &&
        (r != url_result::ok || strcmp(t.data(), text.data()) != 0))
        abort();
}

static void check_html(const char *text)
{
    char *enc = html_encode(text);
    std::string back;
    for (const char *p = enc; *p;) {
        if (isalnum(static_cast<unsigned char>(*p))) {
            back += *p++;
            continue;
        }
        if (p[0] != '&' || p[1] != '#')
            abort();
        char *end;
        unsigned long v = strtoul(p + 2, &end, 10);
        if (*end != ';' || v == 0 || v > 255 || isalnum(static_cast<int>(v)))
            abort();
        back += static_cast<char>(v);
        p = end + 1;
    }
    if (back != text)
        abort();
    free(enc);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> text = fuzz_text(data, size);
    check_url(text, url_mode::path);
    check_url(text, url_mode::form);
    check_html(text.data());

    std::vector<char> b = text;
    size_t before = strlen(b.data());
    base64_decode(b.data());
    if (strlen(b.data()) > before / 4 * 3)
        abort();

    // The comparison of secrets agrees with strcmp for any split of the input.
    const char *mid = text.data() + size / 2;
    std::vector<char> first = fuzz_text(data, size / 2);
    if (secret_equal(first.data(), mid) != (strcmp(first.data(), mid) == 0))
        abort();
    return 0;
}
