// The natural merge sort with two chains behind sortBinMerge and the list
// classes, for any singly linked element type. It relinks the elements in
// place and needs no memory.
//
// One pass: the chain is dealt out into two chains, each ascending run going
// whole to one of them and the runs alternating; when the second chain stays
// empty the first is sorted. Otherwise the two are merged, preferring the
// first chain's head on equal heads, and the merged chain goes round again.
// The preference makes the sort unstable: the first chain may hold a later
// run of the input than the second.
#pragma once

namespace core {

// next(e) gives a reference to e's link; compare(a, b) is negative, zero or
// positive as for qsort; onTake() runs once for each element the merge takes
// (every element of every merge).
template <typename Element, typename Next, typename Compare, typename OnTake>
Element* binMergeSort(Element* head, Next next, Compare compare, OnTake onTake) {
  if (head == nullptr || next(head) == nullptr) return head;
  for (;;) {
    // Distribution: switch chains whenever the last element dealt is greater
    // than the one at hand.
    Element* chain[2] = {nullptr, nullptr};
    Element** chainEnd[2] = {&chain[0], &chain[1]};
    int to = 0;
    Element* last = nullptr;
    for (Element* e = head; e != nullptr;) {
      Element* following = next(e);
      if (last != nullptr && compare(last, e) > 0) to ^= 1;
      *chainEnd[to] = e;
      chainEnd[to] = &next(e);
      last = e;
      e = following;
    }
    *chainEnd[0] = nullptr;
    *chainEnd[1] = nullptr;
    if (chain[1] == nullptr) return chain[0];

    // Merge.
    Element* a = chain[0];
    Element* b = chain[1];
    Element* merged = nullptr;
    Element** mergedEnd = &merged;
    auto take = [&](Element*& from) {
      onTake();
      Element* e = from;
      from = next(e);
      *mergedEnd = e;
      mergedEnd = &next(e);
      last = e;
    };
    if (compare(a, b) <= 0) {
      take(a);
    } else {
      take(b);
    }
    while (a != nullptr && b != nullptr) {
      bool firstSmaller = compare(a, b) <= 0;
      Element*& smaller = firstSmaller ? a : b;
      Element*& other = firstSmaller ? b : a;
      if (compare(smaller, last) < 0 && compare(other, last) >= 0) {
        // Taking the smaller head would end the output run while the other
        // chain's run still continues it: take the rest of that run first.
        take(other);
        while (other != nullptr && compare(other, last) >= 0) take(other);
      } else {
        take(smaller);
      }
    }
    while (a != nullptr) take(a);
    while (b != nullptr) take(b);
    *mergedEnd = nullptr;
    head = merged;
  }
}

}  // namespace core
