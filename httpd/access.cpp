// The two access decisions (IP rules, Basic credentials) and the text codings.
#include "httpd/httpd.h"
#include "lib/runtime.h"

#include <cctype>
#include <crypt.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Rules are tried in list order and the first whose masked address equals the client's decides: 1
// for kind 'A', 0 for any other. conf_add_ip_rule keeps the denies ahead of the allows, so this
// order matters. deny_by_default counts only when no rule matched.
int check_ip_allowed()
{
    for (const ip_rule *r = server->ip_rules; r; r = r->next)
        if ((server->remote_ip & r->mask) == r->address)
            return r->kind == 'A';
    return !server->deny_by_default;
}

// Differences are collected in diff instead of returning at the first one, so the loop runs over
// the whole of given wherever the mismatch lies. The length test comes first because the loop
// stops at the end of given: "ab" against "abc" differs in no compared byte, yet must fail.
bool secret_equal(const char *given, const char *stored)
{
    size_t glen = strlen(given);
    size_t slen = strlen(stored);
    unsigned diff = glen != slen;
    for (size_t i = 0; i < glen; i++) {
        unsigned char s = i < slen ? static_cast<unsigned char>(stored[i]) : 0;
        diff |= static_cast<unsigned char>(given[i]) ^ s;
    }
    return diff == 0;
}

// Compares "user:typed" with a stored "user:password" or "user:$hash". A password
// field beginning with '$' is a crypt(3) hash when crypt accepts it as a setting;
// otherwise it is a plain password like any other.
static bool access_pair_matches(const char *cred, const char *stored)
{
    const char *stored_pw = strchr(stored, ':');
    if (stored_pw && stored_pw[1] == '$') {
        // cred must contain a ':', which check_credentials tests before calling; typed is used
        // without a null check.
        const char *typed = strchr(cred, ':');
        size_t ulen = static_cast<size_t>(stored_pw - stored);
        const char *hash = crypt(typed + 1, stored_pw + 1);
        // When crypt rejects the setting it returns null or a string that does not begin with '$',
        // and the plain comparison below takes over.
        if (hash && hash[0] == '$') {
            bool user_ok = static_cast<size_t>(typed - cred) == ulen &&
                           memcmp(cred, stored, ulen) == 0;
            bool pw_ok = secret_equal(hash, stored_pw + 1);
            return user_ok & pw_ok;
        }
    }
    return secret_equal(cred, stored);
}

// Returns 1 when path is unprotected or cred fits an entry of the protecting key, otherwise 0. The
// list runs from longest key to shortest, so the first key that covers path is the most specific
// one.
int check_credentials(const char *path, const char *cred)
{
    const char *matched = nullptr;
    for (const conf_pair *p = server->protections; p; p = p->next) {
        // One key may have several user entries, and other keys of the same length can stand
        // between them, so the search skips those instead of stopping.
        if (matched && strcmp(matched, p->key) != 0)
            continue;
        size_t klen = strlen(p->key);
        if (strncmp(path, p->key, klen) != 0)
            continue;
        // A key covers whole path components: "/admin" covers "/admin" and "/admin/x" but not
        // "/administrator". The key "/" is exempt, since it ends in its own separator.
        if (!(klen == 1 && p->key[0] == '/') && path[klen] != '/' && path[klen] != '\0')
            continue;
        matched = p->key;
        const char *colon = strchr(cred, ':');
        if (!colon)
            return 0;
        if (access_pair_matches(cred, p->value)) {
            free(server->remote_user);
            server->remote_user = static_cast<char *>(checked_alloc(colon - cred + 1));
            memcpy(server->remote_user, cred, colon - cred);
            server->remote_user[colon - cred] = '\0';
            return 1;
        }
    }
    return matched == nullptr;
}

static int base64_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    if (c == '=')
        return 0;
    return -1;
}

// Decodes in place, which works because four characters become three bytes: "YTpi" gives "a:b".
// Characters outside the alphabet are skipped, '=' counts as zero bits, and an incomplete final
// group is dropped.
void base64_decode(char *text)
{
    const char *in = text;
    char *out = text;
    uint32_t bits = 0;
    int count = 0;
    for (; *in; in++) {
        int v = base64_value(static_cast<unsigned char>(*in));
        if (v < 0)
            continue;
        bits = bits << 6 | static_cast<uint32_t>(v);
        if (++count == 4) {
            *out++ = static_cast<char>(bits >> 16);
            *out++ = static_cast<char>(bits >> 8);
            *out++ = static_cast<char>(bits);
            bits = 0;
            count = 0;
        }
    }
    *out = '\0';
}

static int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes in place, as the output never outgrows the input. After an error return text is partly
// rewritten, so the caller must not go on using it.
url_result url_decode(char *text, url_mode mode)
{
    const char *in = text;
    char *out = text;
    while (*in) {
        char c = *in++;
        if (c == '+' && mode == url_mode::form) {
            *out++ = ' ';
            continue;
        }
        if (c != '%') {
            *out++ = c;
            continue;
        }
        int hi = hex_value(static_cast<unsigned char>(in[0]));
        // The second digit is looked at only when the first is valid, so a '%' at the very end
        // does not lead past the terminator.
        int lo = hi < 0 ? -1 : hex_value(static_cast<unsigned char>(in[1]));
        if (lo < 0) {
            if (mode == url_mode::path)
                return url_result::malformed;
            *out++ = '%';
            continue;
        }
        char byte = static_cast<char>(hi << 4 | lo);
        // In a path, "%2F" gives 2 << 4 | 15 = 47, a '/', and is refused, because a decoded
        // separator would change the path's components; a zero byte would cut it short.
        if (mode == url_mode::path && (byte == '\0' || byte == '/'))
            return url_result::bad_byte;
        *out++ = byte;
        in += 2;
    }
    *out = '\0';
    return url_result::ok;
}

// Returns a new string that the caller must free. Everything but letters and digits becomes a
// decimal reference, so "a<b" turns into "a&#60;b".
char *html_encode(const char *text)
{
    // Every byte may become "&#255;", six characters.
    size_t len = strlen(text);
    char *out = static_cast<char *>(checked_alloc(len * 6 + 1));
    char *p = out;
    for (; *text; text++) {
        unsigned char c = static_cast<unsigned char>(*text);
        if (isalnum(c))
            *p++ = static_cast<char>(c);
        else
            p += sprintf(p, "&#%u;", c);
    }
    *p = '\0';
    return out;
}
