// httpd.conf through the real reader, in main and per-directory mode: the first
// input byte picks the mode, the rest is the file. Checks what the reader promises
// about the lists it builds, and asks the IP rules about a few clients.
#include "httpd/httpd.h"
#include "tests/fuzz/fuzz_support.h"

#include <cstdlib>
#include <cstring>

static void check_lists()
{
    for (const ip_rule *r = server->ip_rules; r; r = r->next)
        if (r->kind != 'A' && r->kind != 'D')
            abort();
    // Protections are kept longest key first.
    size_t last = SIZE_MAX;
    for (const conf_pair *p = server->protections; p; p = p->next) {
        size_t len = strlen(p->key);
        if (len > last || p->value != p->key + len + 1)
            abort();
        last = len;
    }
    for (const conf_pair *p = server->interpreters; p; p = p->next)
        if (strncmp(p->key, "*.", 2) != 0)
            abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static httpd_state state;
    server = &state;
    const std::string &dir = fuzz_scratch_dir();
    static const std::string file = dir + "/httpd.conf";
    fuzz_write_file(file, data + 1, size - 1);

    bool per_dir = data[0] & 1;
    server->config_file = per_dir ? nullptr : file.c_str();
    load_httpd_conf(dir.c_str(), per_dir ? conf_mode::per_dir : conf_mode::reload);
    check_lists();
    static constexpr uint32_t clients[] = {0, 0x7F000001, 0x0A000001, 0xC0A80101, 0xFFFFFFFF};
    for (uint32_t ip : clients) {
        server->remote_ip = ip;
        (void)check_ip_allowed();
    }
    free_ip_rules(&server->ip_rules);
    free_conf_pairs(&server->protections);
    free_conf_pairs(&server->interpreters);
    return 0;
}
