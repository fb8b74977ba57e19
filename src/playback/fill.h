// Filling one output buffer from the looping PCM data, at the host's volume.
#pragma once

// Copies the next BUF_SIZE bytes of PCM from g_pos on (wrapping to the start
// at the end of the data), or the whole blocks of the format that fit into
// them, into buffer i, scales 8- and 16-bit linear PCM samples by the
// control block's volume, advances g_pos and sets header i's length to the
// bytes copied.
void fill(int i);
