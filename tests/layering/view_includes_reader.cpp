// A view reaches a source only through its descriptor and the open log: a reader's header
// must not compile here (see CMakeLists.txt).
#include "sources/open_log.hpp"
#include "sources/file_log_stream.hpp"
