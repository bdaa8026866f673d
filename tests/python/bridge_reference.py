"""Bridges by networkx, as the library defines them for a multigraph: the
bridges of the undirected simple graph (self-loops dropped), less the pairs
joined by three or more arcs; and the arcs of a graph in edge-id order."""

import collections

import networkx as nx

import _sontix as sx


def arcs_of(graph):
    """(u, v) of every edge, in edge-id order."""
    return [(u, v) for u in range(graph.node_count) for v, _ in sx.outgoing_edges(graph, u)]


def oracle_bridges(n, arcs, keep=None):
    count = collections.Counter()
    for e, (u, v) in enumerate(arcs):
        if u != v and (keep is None or keep(e)):
            count[(min(u, v), max(u, v))] += 1
    g = nx.Graph()
    g.add_nodes_from(range(n))
    g.add_edges_from(count)
    return sorted(p for p in (tuple(sorted(b)) for b in nx.bridges(g)) if count[p] <= 2)
