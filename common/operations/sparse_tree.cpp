#include "common/operations/sparse_tree.h"

// Still missing: the solving, which waits for the producer's private state.
int tlAddToSparseTree(txnProducerObject_t*, fileSpec_t*, Attrib*) { return 102; }
int tlSolveSparseTree(txnProducerObject_t*, Sess_o*, backupSpec*, uint8_t, const char*,
                      fileSpec_t*) {
  return 102;
}
void SpTrDestroy(txnPrivProducer_t*) {}
