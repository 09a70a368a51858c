// znb uri TEXT...: shows how the core library reads each text as a URI: its
// kind, every component that kind has, and the composed and escaped forms.

#include <cstdio>
#include <string>

#include "tools/znb/commands.h"
#include "tools/znb/host_session.h"
#include "znb/datavar.h"
#include "znb/mempool.h"
#include "znb/uri.h"
#include "znbb.h"
#include "znlog.h"

namespace znb::tool {

namespace {

// An empty value still prints its name, so every kind always shows the same field lines.
void printField(const char* name, const ZnbString& value) {
  if (value.length() == 0) {
    std::printf("  %s:\n", name);
  } else {
    std::printf("  %s: %s\n", name, value.asCstr());
  }
}

// The data and repository tests come first; the casts follow in the same order as the branches of
// showUri.
const char* kindOf(ZnURI* uri) {
  if (uri->isDataURI()) return "data";
  if (uri->isReposURI()) return "repository";
  if (dynamic_cast<ZnHVSRefURI*>(uri) != nullptr) return "server-reference";
  if (dynamic_cast<ZnHadoopURI*>(uri) != nullptr) return "Hadoop";
  if (dynamic_cast<ZnWorkTableURI*>(uri) != nullptr) return "work-table";
  return "generic";
}

void showHadoop(ZnHadoopURI* uri) {
  ZnbString key, value;
  // Indexes count up from 0 until the getter returns false; there is no separate count.
  for (int i = 0; uri->getConfiguration(i, &value); ++i) printField("configuration", value);
  for (int i = 0; uri->getProperty(i, &key, &value); ++i) {
    const std::string line = std::string(key.asCstr()) + " = " + value.asCstr();
    printField("property", ZnbString(line.c_str(), false));
  }
  ZnbString user, password;
  uri->getCredentials(&user, &password);
  printField("user", user);
  // The password itself is never shown.
  printField("password", ZnbString(password.length() > 0 ? "(set)" : "", true));
  printField("domain", uri->getDomain());
  int size = 0;
  // The buffer size line is blank when getBufferSize reports none.
  printField("buffer size", uri->getBufferSize(&size) ? ZnbString(std::to_string(size).c_str(), false) : ZnbString());
}

void showWorkTable(ZnWorkTableURI* uri) {
  printField("table", uri->getTableName());
  int64_t start = 0, count = 0;
  if (uri->getRange(&start, &count)) {
    printField("start", ZnbString(std::to_string(start).c_str(), false));
    // A negative count is printed blank; the start is always printed when a range exists.
    printField("count", ZnbString(count < 0 ? "" : std::to_string(count).c_str(), false));
  }
  ZnbString name, value;
  int type = 0;
  for (int i = 0; uri->getColumn(i, &name, &value, &type); ++i) {
    std::string line = name.asCstr();
    const char* word = znbTypeToString(static_cast<znbType>(type));
    // A type without a name is shown by its number; a column of type 3 with no name appears as
    // "NAME (3)".
    line.append(" (").append(*word != '\0' ? word : std::to_string(type)).append(")");
    if (value.length() > 0) line.append(" = ").append(value.asCstr());
    printField("column", ZnbString(line.c_str(), false));
  }
}

// Prints one text; false when it is not a URI.
bool showUri(const char* text) {
  std::printf("%s\n", text);
  // A null result means the text was not read as a URI; only the text and that kind are printed.
  ZnURI* uri = getURIFromURIString(ZnbString(text, true));
  if (uri == nullptr) {
    std::printf("  kind: not a URI\n");
    return false;
  }
  std::printf("  kind: %s\n", kindOf(uri));
  printField("scheme", uri->getScheme());
  printField("host", uri->getHost());
  printField("path", uri->getPath());
  printField("query", uri->getQuery());
  printField("fragment", uri->getFragment());
  if (uri->isDataURI()) {
    auto* data = static_cast<ZnDataURI*>(uri);
    printField("source name", data->getSourceName());
    printField("source type", data->getSourceType());
    printField("first part", data->getFirstPart());
    printField("second part", data->getSecondPart());
    printField("middle part", data->getMiddlePart());
    printField("object name", data->getObjectName());
    printField("file source", data->getFileSource());
  } else if (uri->isReposURI()) {
    auto* repos = static_cast<ZnReposURI*>(uri);
    printField("server", repos->getServer());
    printField("object name", repos->getObjectName());
    printField("object type", repos->getObjectType());
    ZnReposURI* parent = repos->getParentURI();
    printField("parent", parent != nullptr ? parent->getURIString() : ZnbString());
    // The parent URI is released once its string has been printed.
    if (parent != nullptr) parent->release();
    printField("local string", repos->getLocalURIString());
  } else if (auto* ref = dynamic_cast<ZnHVSRefURI*>(uri)) {
    printField("server", ref->getServer());
    printField("object name", ref->getObjectName());
    printField("object type", ref->getObjectType());
    printField("service type", ref->getServiceType());
    printField("local string", ref->getLocalURIString());
  } else if (auto* hadoop = dynamic_cast<ZnHadoopURI*>(uri)) {
    showHadoop(hadoop);
  } else if (auto* table = dynamic_cast<ZnWorkTableURI*>(uri)) {
    showWorkTable(table);
  }
  printField("composed", uri->getURIString());
  printField("escaped", uri->getEscapedURIString());
  // The URI is released after its composed and escaped forms are printed.
  uri->release();
  return true;
}

}  // namespace

int runUriCommand(int argc, char** argv) {
  // With no text given, the usage line goes to stderr and the status is 2.
  if (argc < 2) {
    std::fputs("Usage: znb uri TEXT...\n", stderr);
    return 2;
  }
  HostSession session("uri", HostSetup().withoutStartup());
  if (!session.ok()) return 1;
  bool allUris = true;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) std::printf("\n");
    // showUri runs first, so every text is shown even after one fails; a single non-URI makes the
    // status 1.
    allUris = showUri(argv[i]) && allUris;
  }
  return allUris ? 0 : 1;
}

}  // namespace znb::tool
