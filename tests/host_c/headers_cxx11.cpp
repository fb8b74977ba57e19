// The public headers as a C++11 program includes them, under strict
// warnings: nothing of a later standard, no C-only construct.
#include <qzmusic/qzhost.h>

static_assert(sizeof(qzhost_status) == 9 * 4 + 1024 + 256, "the state record has no padding");
