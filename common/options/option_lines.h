// Option file line lists: an option file held in memory as the list of its
// lines, so that the option editors change, add or comment out lines and
// write the file back with every other line (comments, blank lines, its own
// terminator) exactly as it was; and the text helpers of list option values.
//
// A list is handled through four variables its caller owns: head, tail,
// cursor (the current element) and a line count. Texts live in the tracked
// heap (vltMalloc) and belong to their element.
#pragma once

#include <cstdio>

struct LinkedList_t;

// One line: its text without its terminator, and the terminator (LF, CR, or
// 0 for a line that had none, as the last line of a file may).
struct osListElement_t {
  osListElement_t* next;
  char* text;
  char terminator;
};
// The twin type of the include/exclude statement texts: the same element.
using listElement_t = osListElement_t;

// Lines are read this many bytes at a time; a longer line is read as several.
inline constexpr int kOptLineChunk = 3584;

// Frees the list the variables describe, then reads the open file line by
// line into it (one trailing LF or CR becomes the element's terminator). The
// cursor ends on the head, the count is the number of elements. 1; 0 for a
// null file or when memory runs out (the list is then freed). The file stays
// open.
int optGetFile(FILE* file, osListElement_t** head, osListElement_t** tail, osListElement_t** cursor,
               int* count);
// Writes every element that has a text, followed by its terminator when it
// has one; flushes and closes the file. 1; 0 for a null file.
int optSetFile(FILE* file, osListElement_t* head);
// The same writes, leaving the stream open and unflushed (a replacement
// file's commit flushes and closes it): 1, or 0 for a null file or a failed
// write.
int optWriteFile(FILE* file, osListElement_t* head);
// A new element with a copy of text, no successor, terminator LF; null when
// memory runs out.
osListElement_t* newElement(const char* text);
// Frees every element and its text and clears the four variables.
void freeResources(osListElement_t** head, osListElement_t** tail, osListElement_t** cursor,
                   int* count);
// Frees a chain of elements and their texts.
void listElementListDelete(osListElement_t* head);
// The text of the element after *cursor, advancing *cursor (a null cursor
// gives the head's text and moves to the head); null at the end, for an
// empty list or when the head has no text.
char* getNextString(osListElement_t* head, osListElement_t** cursor);
// Replaces the text of *element by "*" and the old text; the new text, or
// null for no element or when memory runs out (the text is then unchanged).
char* optCommentOutString(osListElement_t** element);

// In place, every comma outside a quoted section becomes a blank. A section
// opens at a single or double quote and closes at the same character;
// multibyte characters are passed over whole. Null does nothing.
void replaceNonQuotedCommas(char* text);

// Byte comparison of the strings of two LinkedList_t nodes (qsort sign).
int OptSortCompare(const void* a, const void* b, void* argument);
// With two or more items: sorts the list of strings and deletes every item
// equal to its successor, so that each string is left once.
void OptMakeListUnique(LinkedList_t* list);
