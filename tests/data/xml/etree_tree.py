#!/usr/bin/python3
"""Prints the element and attribute tree of an XML file as Python's xml.etree reads it: one line
per element, indented by its depth, with its name and its attributes sorted by name, each value
as hex of its UTF-8 bytes. The XML tests compare this with the tree the library parsed."""
import sys
import xml.etree.ElementTree as ET


def dump(element, depth, out):
    attrs = "".join(" %s=%s" % (k, v.encode("utf-8").hex()) for k, v in sorted(element.attrib.items()))
    out.append("%s%s%s" % ("." * depth, element.tag, attrs))
    for child in element:
        dump(child, depth + 1, out)


lines = []
dump(ET.parse(sys.argv[1]).getroot(), 0, lines)
sys.stdout.write("\n".join(lines) + "\n")
