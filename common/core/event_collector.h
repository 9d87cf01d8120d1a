// DEventCollector: workers that must not talk to the server at the moment of
// a problem record events (a message number and up to three texts) and hand
// them over later in one go, each event logged with cuLogEvent under the
// session's lock so that its verb does not interleave with other traffic of
// the session.
#pragma once

#include <cstdint>

class DFcgLinkedList;
class Sess_o;

// One recorded event: the texts are tracked copies, null when not given.
struct DEventRecord {
  int32_t msgNum;
  char* text1;
  char* text2;
  char* text3;
};

class DEventCollector {
 public:
  // sess may be null: the events are then logged without a session.
  explicit DEventCollector(Sess_o* sess);
  // Frees every event still recorded.
  virtual ~DEventCollector();
  DEventCollector(const DEventCollector&) = delete;
  DEventCollector& operator=(const DEventCollector&) = delete;

  // Records an event with copies of the texts: 0, or 102 (nothing recorded)
  // when a text is null, memory runs out or the list refuses the event.
  virtual int AddEvent(int msgNum, const char* text1, const char* text2, const char* text3);
  virtual int AddEvent(int msgNum, const char* text);
  // Passes every event numbered other than 0 to cuLogEvent with the flags
  // (one text when texts 2 and 3 are null, else three), then forgets all
  // events. 0, or 102 when the event list cannot be walked.
  virtual int HandleEvents(uint8_t flags);

  // Item destructor of the event list: frees the texts and the record.
  static void DataDestructor(void* event);

  // Events recorded and not yet handled.
  uint32_t eventCount() const;

 private:
  DFcgLinkedList* events;
  Sess_o* session;
};
