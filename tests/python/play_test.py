"""The installed Python module: plays FILE into the capture sink DIR until
it holds three loops of LOOP_BYTES, inside the context manager, which must
leave the player ended with 0; a file the player can't play raises the
library's reason. scripts/test-install.sh compares the capture with the
file's PCM.
    python3 play_test.py FILE DIR LOOP_BYTES"""

import os
import sys
import time

import qzmusic

wave, sink, loop_bytes = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.environ["QZMUSIC_WAVE_OUT"] = "capture:" + sink
failures = 0


def check(ok, what):
    global failures
    print(("ok: " if ok else "FAILED: ") + what)
    failures += not ok


check(str(qzmusic.check_wave(wave)).startswith("44100 Hz, 16-bit, stereo"), "check_wave describes the file")
try:
    qzmusic.check_wave(sink + "/missing.wav")
    check(False, "a missing file raises QzMusicError")
except qzmusic.QzMusicError as error:
    check(str(error).endswith("missing.wav: no such file"), "a missing file raises the library's reason: %s" % error)

with qzmusic.Player() as player:
    pid = player.pid
    player.set_volume(100)
    player.play(wave)
    capture = os.path.join(sink, "0001.wav")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and (not os.path.exists(capture) or os.path.getsize(capture) < 3 * loop_bytes + 100):
        time.sleep(0.05)
    try:
        player.play("x" * 300)
        check(False, "a path too long for the block is refused")
    except qzmusic.QzMusicError as error:
        check("longer than 259" in str(error), "a path too long for the block is refused: %s" % error)
    inside = player
check(not inside._session, "leaving the context closed the session")
check(not os.path.exists("/proc/%d" % pid) or open("/proc/%d/stat" % pid).read().split()[2] == "Z",
      "the player has ended after the context")
with qzmusic.Player() as player:
    player.quit()
    check(player.wait(5) == 0, "quit and wait: the player ends with 0")
check(qzmusic.volume_from_percent(50) == 32768, "50 percent is 32768")
print("python: %d failed" % failures)
sys.exit(1 if failures else 0)
