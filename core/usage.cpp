// The usage texts, carried as a bzip2 stream made by the build and unpacked on demand.
#include "core/core.h"
#include "core/unbz.h"
#include "core/usage_block.h"
#include "lib/runtime.h"

static_assert(USAGE_TEXT_COUNT == APPLET_COUNT, "one usage text per applet-table row");
static_assert(sizeof usage_block == USAGE_STORED_SIZE);
static_assert(usage_block[0] == 'B' && usage_block[1] == 'Z' && usage_block[2] == 'h' &&
              usage_block[3] == '1');
static_assert(usage_block[USAGE_STORED_SIZE - 1] == 0, "the stream is stored NUL-terminated");

char *unpack_usage_texts()
{
    unbz_state *state;
    char *texts = nullptr;
    if (unbz_open(&state, usage_block, USAGE_STORED_SIZE) == 0) {
        texts = static_cast<char *>(try_alloc(USAGE_PLAIN_SIZE));
        // The block is a constant checked by the build, so the count is not examined.
        if (texts)
            (void)unbz_read(state, texts, USAGE_PLAIN_SIZE);
    }
    unbz_close(state);
    return texts;
}
