#include "common/options/policy_object.h"

#include <new>

policyObject_t* new_PolicyObject(clientOptions* /*options*/) {
  policyObject_t* policy = new (std::nothrow) policyObject_t{};
  if (policy != nullptr) policy->queryEnabled = 1;
  return policy;
}

void delete_PolicyObject(policyObject_t* policy) { delete policy; }
