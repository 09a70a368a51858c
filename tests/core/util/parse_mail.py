"""Takes a received e-mail apart with Python's email package, for the tests.

Usage: parse_mail.py MESSAGE OUTPUT_DIRECTORY
Writes into OUTPUT_DIRECTORY:
  To, From, Subject   the header's value decoded (RFC 2047) to its bytes
  parts               the number of leaf parts
  partN.type          content type, charset and transfer encoding, one a line
  partN.name          the attachment's file name (UTF-8), when it has one
  partN.data          the part's body decoded to bytes
  defects             the parser's complaints, one a line (none: empty)
"""

import email
import email.header
import email.policy
import os
import sys


def header_bytes(value):
    out = b""
    for piece, charset in email.header.decode_header(value):
        out += piece if isinstance(piece, bytes) else piece.encode("utf-8", "surrogateescape")
    return out


def main():
    # From bytes, not a file: a file is read with its line ends translated.
    with open(sys.argv[1], "rb") as f:
        message = email.message_from_bytes(f.read(), policy=email.policy.compat32)
    out = sys.argv[2]

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    for name in ("To", "From", "Subject"):
        if message[name] is not None:
            write(name, header_bytes(message[name]))
    defects = [type(d).__name__ for d in message.defects]
    leaves = [p for p in message.walk() if not p.is_multipart()] if message.is_multipart() else []
    for index, part in enumerate(leaves):
        defects += [type(d).__name__ for d in part.defects]
        write("part%d.type" % index, "\n".join([
            part.get_content_type(), str(part.get_content_charset()),
            str(part.get("Content-Transfer-Encoding"))]).encode())
        if part.get_filename() is not None:
            write("part%d.name" % index, part.get_filename().encode("utf-8", "surrogateescape"))
        write("part%d.data" % index, part.get_payload(decode=True))
    write("parts", str(len(leaves)).encode())
    write("defects", "\n".join(defects).encode())


if __name__ == "__main__":
    main()
