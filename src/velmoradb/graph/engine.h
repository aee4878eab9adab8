// The graph engine in one include: the property graph store, its algorithms,
// graph-name checks and Cypher rewriting, with how the executor plugs them in.
#pragma once

#include "velmoradb/graph/community.h"
#include "velmoradb/graph/cypher.h"
#include "velmoradb/graph/embedding.h"
#include "velmoradb/graph/graph.h"
#include "velmoradb/graph/names.h"
#include "velmoradb/graph/pagerank.h"
#include "velmoradb/graph/similarity.h"
#include "velmoradb/graph/traversal.h"

// How the statement executor uses the graph engine.
//
// Graph statements (under the context's schema lock): CREATE GRAPH g checks g
// with checkGraphName, stores newGraph() under g in the context's graph map
// and runs createMirrorNodesTableSql(g), then createMirrorEdgesTableSql(g);
// DROP GRAPH g removes g from the map and runs dropMirrorNodesTableSql(g) and
// dropMirrorEdgesTableSql(g). Every text built from a graph name goes through
// these helpers, so a name that is not a plain identifier never reaches a
// statement.
//
// Row writes into mirror tables (mirrorNodesTable(g), mirrorEdgesTable(g)):
// ids are read with parseNodeId, then addNodeWithId / addEdgeWithId are
// called; their KeyError for a missing end is caught and ignored by the
// writer.
//
// Graph traversal plans call bfs, dfs, shortestPath, dijkstra,
// pageRank(graph, kPageRankIterations, kPageRankDamping) and louvain, then
// build rows from the results; reading labels and properties for those rows
// is done under graph.lock() with nodeTable() / findNode(). The first node in
// node-table order is nodeTable().front().
//
// Built-ins: similarity_nodes calls similarityNodes with
// similarityMetricFromName; node2vec_embed calls node2vec(graph, dims,
// kEmbedWalkLength, kEmbedNumWalks) and lets its ValueError for an oversized
// dimension count propagate; cypher runs cypherToSql's text as a statement.
//
// Every result map (NodeMap) enumerates in a fixed, documented order: node-table
// (insertion) order for ranks, embeddings and communities, discovery order for
// Dijkstra distances.
