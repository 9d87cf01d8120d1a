// The process anchor: numbered slots through which code reaches the
// process-wide objects (slot 0 the thread manager, slot 1 the option manager)
// and the process ids and numbers that several components share.
// The slots take no lock: start-up, or the one component that owns a slot,
// writes it; everybody else only reads.
#pragma once

typedef void (*anchorDestroy_t)(void* object);

class DccAnchor {
 public:
  static constexpr unsigned kPointerSlots = 64;
  static constexpr unsigned kPidSlots = 10;
  static constexpr unsigned kIntSlots = 10;

  // Pointer slots empty, pid and int slots -1.
  DccAnchor();
  // Destroys each object that was stored owned with a destroy function, once.
  virtual ~DccAnchor();

  // The slot's pointer; null for an index of 64 or more.
  virtual void* get(unsigned index);
  // The slot's value; -1 for an index of 10 or more.
  virtual int getInt(unsigned index);
  virtual long getPid(unsigned index);
  // Stores a pointer the anchor does not own: 0, or -1 (nothing stored) for
  // an index of 64 or more.
  virtual int store(unsigned index, void* object);
  // With owned 1 and a destroy function, the anchor's destructor destroys the
  // object.
  virtual int store(unsigned index, void* object, int owned, anchorDestroy_t destroy);
  // 0, or -1 (nothing stored) for an index of 10 or more.
  virtual int storeInt(unsigned index, int value);
  virtual int storePid(unsigned index, long pid);

  // The result of the common start-up, kept for the program's own exit path.
  int startupRC;

 private:
  struct Slot {
    void* object;
    int owned;
    anchorDestroy_t destroy;
  };

  Slot slots[kPointerSlots];
  long pids[kPidSlots];
  int ints[kIntSlots];
};

// The global anchor pointer: the anchor that start-up created, null before
// start-up and after shutdown.
extern DccAnchor* GAnchorP;
