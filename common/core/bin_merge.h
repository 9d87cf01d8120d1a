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
//
// The merged chain is dealt out for the next pass as the merge takes its
// elements, instead of in a walk of its own afterwards: the same comparisons
// give the same chains, and each pass walks the elements (scattered through
// memory, one cache miss each) once instead of twice.
#pragma once

namespace core {

// next(e) gives a reference to e's link; compare(a, b) is negative, zero or
// positive as for qsort; onTake() runs once for each element the merge takes
// (every element of every merge).
template <typename Element, typename Next, typename Compare, typename OnTake>
Element* binMergeSort(Element* head, Next next, Compare compare, OnTake onTake) {
  if (head == nullptr || next(head) == nullptr) return head;

  // Deals elements into two chains, switching chains whenever the last
  // element dealt is greater than the one at hand.
  struct Dealt {
    Element* chain[2];
    Element** chainEnd[2];
    int to;
    Element* last;
  };
  auto start = [](Dealt& d) {
    d.chain[0] = d.chain[1] = nullptr;
    d.chainEnd[0] = &d.chain[0];
    d.chainEnd[1] = &d.chain[1];
    d.to = 0;
    d.last = nullptr;
  };
  auto deal = [&](Dealt& d, Element* e) {
    if (d.last != nullptr && compare(d.last, e) > 0) d.to ^= 1;
    *d.chainEnd[d.to] = e;
    d.chainEnd[d.to] = &next(e);
    d.last = e;
  };
  auto finish = [](Dealt& d) {
    *d.chainEnd[0] = nullptr;
    *d.chainEnd[1] = nullptr;
  };

  Dealt dealt[2];
  int now = 0;
  start(dealt[now]);
  for (Element* e = head; e != nullptr;) {
    Element* following = next(e);
    deal(dealt[now], e);
    e = following;
  }
  finish(dealt[now]);

  for (;;) {
    if (dealt[now].chain[1] == nullptr) return dealt[now].chain[0];

    // Merge, dealing each element taken into the chains of the next pass.
    Element* a = dealt[now].chain[0];
    Element* b = dealt[now].chain[1];
    Dealt& merged = dealt[now ^ 1];
    start(merged);
    Element* last = nullptr;
    auto take = [&](Element*& from) {
      onTake();
      Element* e = from;
      from = next(e);
      // The new head is compared next; the element after it is fetched
      // from memory meanwhile.
      if (from != nullptr) __builtin_prefetch(next(from));
      deal(merged, e);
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
    finish(merged);
    now ^= 1;
  }
}

}  // namespace core
