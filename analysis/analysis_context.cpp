#include "analysis/analysis_context.h"

#include <stdexcept>
#include <string>

namespace sontix {

void check_context_graph(const AnalysisContext& context, const ArrayGraph& graph) {
    if (context.graph_node_count != graph.node_count() || context.graph_edge_count != graph.edge_count())
        throw std::invalid_argument("the analysis context was built from another graph (" +
                                    std::to_string(context.graph_node_count) + " nodes and " +
                                    std::to_string(context.graph_edge_count) + " edges, not " +
                                    std::to_string(graph.node_count()) + " and " +
                                    std::to_string(graph.edge_count()) + ")");
}

}  // namespace sontix
