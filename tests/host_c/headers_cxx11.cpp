// The public headers as a C++11 program includes them, under strict
// warnings: nothing of a later standard, no C-only construct.
#include <qzmusic/qzhost.h>

static_assert(sizeof(qzhost_block) == QZHOST_CTL_SIZE, "the block record is 280 bytes");
