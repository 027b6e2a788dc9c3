#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks for the report tests, with the standard library only.

  report_page_check.py html PAGE   checks that PAGE is well formed and prints
                                   its outline as JSON
  report_page_check.py png SHOT    prints the share of SHOT's pixels that
                                   differ from its top-left pixel

html.parser.HTMLParser alone accepts broken markup: the checker keeps its own
stack of open elements and fails (exit 1, the reason on standard error) on an
end tag that does not close the top element, on an element self-closed
outside SVG, on an id given twice (many inlined plots share one document) and
on anything still open at the end. The outline: every
element's count, each section of class "variant" with its heading and the
SVGs in each of its figures by figure class, and every table with an id as
rows of cell texts.
"""
import html.parser
import json
import struct
import sys
import zlib

# Elements without an end tag in HTML.
VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
        "source", "track", "wbr"}


class Malformed(Exception):
    pass


class PageChecker(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.counts = {}
        self.sections = []
        self.tables = {}
        self.section = None      # the variant section being read
        self.section_depth = None
        self.figure = None       # the figure being read: [class, svg count]
        self.figure_depth = None
        self.heading = None      # text of the section's h2 being read
        self.table = None        # rows of the table with an id being read
        self.cell = None         # text of the cell being read
        self.ids = set()

    def where(self):
        line, column = self.getpos()
        return "line %d, column %d" % (line, column + 1)

    def count(self, tag):
        self.counts[tag] = self.counts.get(tag, 0) + 1

    def in_svg(self):
        return "svg" in self.stack

    def unique_id(self, attrs):
        if "id" in attrs:
            if attrs["id"] in self.ids:
                raise Malformed("id %r given twice, at %s" % (attrs["id"], self.where()))
            self.ids.add(attrs["id"])

    def handle_starttag(self, tag, attrs):
        self.count(tag)
        attrs = dict(attrs)
        self.unique_id(attrs)
        classes = (attrs.get("class") or "").split()
        if tag in VOID:
            if tag == "br" and self.cell is not None:
                self.cell.append(" ")
            return
        self.stack.append(tag)
        depth = len(self.stack)
        if tag == "section" and "variant" in classes:
            if self.section is not None:
                raise Malformed("a variant section inside another at " + self.where())
            self.section = {"heading": "", "figures": []}
            self.section_depth = depth
        elif tag == "h2" and self.section is not None and self.heading is None:
            self.heading = []
        elif tag == "figure" and self.section is not None:
            self.figure = {"class": " ".join(classes), "svg": 0}
            self.figure_depth = depth
        elif tag == "svg" and self.figure is not None and self.stack.count("svg") == 1:
            self.figure["svg"] += 1
        elif tag == "table" and attrs.get("id"):
            self.table = []
            self.tables[attrs["id"]] = self.table
        elif tag == "tr" and self.table is not None:
            self.table.append([])
        elif tag in ("td", "th") and self.table is not None:
            self.cell = []

    def handle_startendtag(self, tag, attrs):
        self.unique_id(dict(attrs))
        if tag in VOID:
            self.count(tag)
            return
        if not self.in_svg():
            raise Malformed("<%s/> is self-closed outside SVG at %s" % (tag, self.where()))
        self.count(tag)

    def handle_endtag(self, tag):
        if tag in VOID:
            raise Malformed("end tag </%s> of a void element at %s" % (tag, self.where()))
        if not self.stack:
            raise Malformed("end tag </%s> with nothing open at %s" % (tag, self.where()))
        if self.stack[-1] != tag:
            raise Malformed("end tag </%s> closes <%s> at %s" % (tag, self.stack[-1],
                                                                  self.where()))
        depth = len(self.stack)
        self.stack.pop()
        if tag in ("td", "th") and self.cell is not None:
            self.table[-1].append(" ".join("".join(self.cell).split()))
            self.cell = None
        elif tag == "table" and self.table is not None:
            self.table = None
        elif tag == "h2" and self.heading is not None and self.section is not None:
            if not self.section["heading"]:
                self.section["heading"] = "".join(self.heading).strip()
        elif tag == "figure" and depth == self.figure_depth:
            self.section["figures"].append(self.figure)
            self.figure = None
            self.figure_depth = None
        elif tag == "section" and depth == self.section_depth:
            self.sections.append(self.section)
            self.section = None
            self.section_depth = None
            self.heading = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell.append(data)
        if self.heading is not None and self.section is not None and \
                not self.section["heading"]:
            self.heading.append(data)

    def finish(self):
        self.close()
        if self.stack:
            raise Malformed("still open at the end: " + " > ".join(self.stack))


def check_html(path):
    with open(path, encoding="utf-8") as page:
        text = page.read()
    checker = PageChecker()
    try:
        checker.feed(text)
        checker.finish()
    except Malformed as e:
        print("%s: not well formed: %s" % (path, e), file=sys.stderr)
        return 1
    json.dump({"elements": checker.counts, "sections": checker.sections,
               "tables": checker.tables}, sys.stdout)
    print()
    return 0


def png_pixels(path):
    """The rows of an 8-bit, non-interlaced PNG as lists of pixel tuples."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    at = 8
    idat = b""
    width = height = depth = colour = interlace = None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        raise ValueError("PNG of depth %s, colour type %s, interlace %s: not read here"
                         % (depth, colour, interlace))
    raw = zlib.decompress(idat)
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    at = 0
    for _ in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                guess = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + guess) & 255
            elif kind != 0:
                raise ValueError("unknown PNG filter %d" % kind)
        rows.append(bytes(line))
        previous = line
    return width, height, channels, rows


def check_png(path):
    width, height, channels, rows = png_pixels(path)
    first = rows[0][:channels]
    differing = 0
    for row in rows:
        for x in range(0, width * channels, channels):
            if row[x:x + channels] != first:
                differing += 1
    print(json.dumps({"width": width, "height": height,
                      "differing": differing / float(width * height)}))
    return 0


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("html", "png"):
        print(__doc__, file=sys.stderr)
        return 2
    return check_html(sys.argv[2]) if sys.argv[1] == "html" else check_png(sys.argv[2])


if __name__ == "__main__":
    sys.exit(main())
