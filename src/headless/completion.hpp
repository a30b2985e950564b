#pragma once
// The names shell completion offers (trelvik --complete WHAT): the kubeconfig's contexts, the
// namespaces of a context and the pods of a namespace, asked of the cluster as kubectl does.
#include <cstdio>

#include "headless/command_line.hpp"
#include "sources/kube_svc.hpp"

namespace trelvik {

// Prints the names, one a line, to `out`; 0 on success, 1 when they could not be read (a
// completion stays quiet: nothing is printed then).
int print_completions(const CompleteNames& request, std::FILE* out,
                      KubeSvcOptions service = {});

}  // namespace trelvik
