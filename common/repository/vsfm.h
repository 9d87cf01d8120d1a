// VSFM, the repository owner: the staging directory, the three repository
// databases and the policy enforcer, shared by every repository session.
// Incomplete: nothing makes the owner yet (the repository server builds it);
// the virtual server only destroys one that was set.
#pragma once

class VSFM {
 public:
  VSFM() = default;
  virtual ~VSFM() = default;
  VSFM(const VSFM&) = delete;
  VSFM& operator=(const VSFM&) = delete;
};
