#!/usr/bin/python3
"""Plays a music file (Ogg Vorbis, Opus, FLAC, MP3 or WAVE) in a loop
through the qzmusic player for a number of seconds, at a volume in percent,
and shows the session's state.

    python3 play.py theme.ogg 10 80
"""

import sys
import time

import qzmusic


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: play.py FILE SECONDS PERCENT")
    path, seconds, percent = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    try:
        # Its headers only: a file that can't be played is told here.
        print("playing %s: %s" % (path, qzmusic.check_file(path)))
        # Leaving the block closes the session: the player quits.
        with qzmusic.Player() as player:
            player.set_volume(percent)
            player.play(path)
            # A compressed file plays once it is decoded, on the first play
            # only; prepare(path) would have done it ahead.
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                time.sleep(0.1)
                status = player.status()
                if status.last_end == qzmusic.End.DECODE_FAILED:
                    sys.exit("cannot play %s" % status.reason)
            print(player.status())
    except qzmusic.QzMusicError as error:
        sys.exit("cannot play %s" % error)


if __name__ == "__main__":
    main()
