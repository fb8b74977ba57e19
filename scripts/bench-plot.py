#!/usr/bin/env python3
"""Draws CPU per minute of audio for each program on each sink, as an SVG,
from the "figure" lines that the benchmarks print (tab-separated: the word
"figure", sink, program, median, min, max; in ms per minute).

    scripts/bench-plot.py BENCH.LOG OUT.svg
"""
import sys
from html import escape

SINK_TITLES = {
    "paced": "paced ALSA PCM (card-like)",
    "pulseaudio": "PulseAudio (ALSA plugin)",
    "pipewire": "PipeWire (ALSA plugin)",
    "wine64": "wine64 through winealsa, paced PCM",
}
COLOURS = {"qzmusic": "#c0392b", "qzmusic before": "#e6a19a", "floor": "#34495e"}
OTHER = "#95a5a6"


def read_figures(path):
    sinks = {}
    for line in open(path, encoding="utf-8", errors="replace"):
        fields = line.strip().split("\t")
        if len(fields) != 6 or fields[0] != "figure":
            continue
        sink, program = fields[1], fields[2]
        median, low, high = (float(v) for v in fields[3:])
        # A later run of the same sink replaces an earlier one.
        sinks.setdefault(sink, {})[program] = (median, low, high)
    return sinks


def draw(sinks):
    bar, gap, label_w, plot_w, head = 16, 4, 150, 520, 28
    top = 40
    rows = sum(len(p) for p in sinks.values())
    height = top + rows * (bar + gap) + len(sinks) * (head + 10) + 40
    width = label_w + plot_w + 90
    scale_max = max(high for programs in sinks.values() for (_, _, high) in programs.values())
    step = 100 if scale_max > 300 else 50
    scale_max = (int(scale_max / step) + 1) * step
    x = lambda v: label_w + v / scale_max * plot_w
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{label_w}" y="20" font-size="14" font-weight="bold">CPU ms per minute of audio '
           f'(median; bar ends: min and max of the rounds)</text>']
    y = top
    for sink, programs in sinks.items():
        out.append(f'<text x="4" y="{y + 16}" font-weight="bold">{escape(SINK_TITLES.get(sink, sink))}</text>')
        y += head
        for program, (median, low, high) in programs.items():
            colour = COLOURS.get(program, OTHER)
            out.append(f'<text x="{label_w - 6}" y="{y + bar - 4}" text-anchor="end">{escape(program)}</text>')
            out.append(f'<rect x="{label_w}" y="{y}" width="{x(median) - label_w:.1f}" height="{bar}" fill="{colour}"/>')
            mid = y + bar / 2
            out.append(f'<line x1="{x(low):.1f}" y1="{mid}" x2="{x(high):.1f}" y2="{mid}" stroke="black"/>')
            for v in (low, high):
                out.append(f'<line x1="{x(v):.1f}" y1="{y + 3}" x2="{x(v):.1f}" y2="{y + bar - 3}" stroke="black"/>')
            out.append(f'<text x="{x(high) + 6:.1f}" y="{y + bar - 4}">{median:.0f}</text>')
            y += bar + gap
        y += 10
    axis = y + 4
    out.append(f'<line x1="{label_w}" y1="{axis}" x2="{label_w + plot_w}" y2="{axis}" stroke="black"/>')
    for v in range(0, int(scale_max) + 1, step):
        out.append(f'<line x1="{x(v):.1f}" y1="{top}" x2="{x(v):.1f}" y2="{axis}" stroke="#ddd"/>')
        out.append(f'<text x="{x(v):.1f}" y="{axis + 16}" text-anchor="middle">{v}</text>')
    out.append("</svg>")
    # The grid goes under the bars.
    grid = [e for e in out if 'stroke="#ddd"' in e]
    rest = [e for e in out if 'stroke="#ddd"' not in e]
    return "\n".join(rest[:3] + grid + rest[3:]) + "\n"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sinks = read_figures(sys.argv[1])
    if not sinks:
        sys.exit("bench-plot: no figures in " + sys.argv[1])
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(draw(sinks))


if __name__ == "__main__":
    main()
