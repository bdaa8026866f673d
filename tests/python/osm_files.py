"""OpenStreetMap XML fixtures: the text of a file from nodes and ways, and
the file written into a folder (plain, gzip or bzip2 by its name)."""

import bz2
import gzip


def osm_xml(nodes, ways, nodes_first=True):
    node_lines = [f'  <node id="{i}" lat="{lat:.7f}" lon="{lon:.7f}"/>' for i, (lat, lon) in nodes.items()]
    way_lines = []
    for number, (refs, tags) in enumerate(ways, start=100):
        body = "".join(f'<nd ref="{r}"/>' for r in refs)
        body += "".join(f'<tag k="{k}" v="{v}"/>' for k, v in tags.items())
        way_lines.append(f'  <way id="{number}">{body}</way>')
    lines = node_lines + way_lines if nodes_first else way_lines + node_lines
    return "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\">\n" + "\n".join(lines) + "\n</osm>\n"


def write(folder, name, text):
    path = folder / name
    data = text.encode()
    if name.endswith(".gz"):
        data = gzip.compress(data)
    elif name.endswith(".bz2"):
        data = bz2.compress(data)
    path.write_bytes(data)
    return str(path)
