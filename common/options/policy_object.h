// policyObject_t: the management classes and copy groups of the node's
// policy set, as the server's policy-set query gives them.
// Incomplete: an empty object; the policy sets, the query and the class
// choices are still missing.
#pragma once

struct clientOptions;

struct policyObject_t {
  int queryEnabled;  // the policy set may be queried from the server
};

// A new object (query enabled), or null when memory is short; the options
// may be null.
policyObject_t* new_PolicyObject(clientOptions* options);
// Null is ignored.
void delete_PolicyObject(policyObject_t* policy);
