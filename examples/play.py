#!/usr/bin/python3
"""Plays a WAVE file in a loop through the qzmusic player for a number of
seconds, at a volume in percent.

    python3 play.py music.wav 10 80
"""

import sys
import time

import qzmusic


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: play.py FILE SECONDS PERCENT")
    path, seconds, percent = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    try:
        # The player reports nothing: check the file as it will read it.
        print("playing %s: %s" % (path, qzmusic.check_wave(path)))
        # Leaving the block asks the player to quit (and kills it if it
        # will not end).
        with qzmusic.Player() as player:
            player.set_volume(percent)
            player.play(path)
            time.sleep(seconds)
            player.quit()
            return player.wait(5)
    except qzmusic.QzMusicError as error:
        sys.exit("cannot play %s" % error)


if __name__ == "__main__":
    sys.exit(main())
