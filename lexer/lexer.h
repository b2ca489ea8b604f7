// lexer.h - the token reader, named character references, and the word and
// value readers used inside tags.
//
// One markup token per call: text characters, references, start and end
// tags.  Malformed markup never stops the parse; what cannot be recognised
// becomes an empty token, a character, or a tag with id 0.  For a tag the
// reader records where each known attribute's value starts, and the value is
// read again from there only when it is asked for.  Word readers store at
// most `cap` characters and a terminating zero.
//
// lexer/ uses input/, core/ and tables/.
#ifndef WML_LEXER_H
#define WML_LEXER_H

#include <cstdint>

#include "core/core.h"

void WmlNextToken(WmlToken *tok, uint16_t *code, char *text, WmlProc *p);
uint16_t WmlReadEntity(char *buf, uint16_t cap, WmlProc *p);
int WmlReadValue(char *word, uint16_t cap, char *echo, uint16_t *echoPos, uint16_t echoLimit,
                 WmlProc *p);
int WmlReadWord(char *word, uint16_t cap, char *echo, uint16_t *echoPos, uint16_t echoLimit,
                WmlProc *p);
int WmlReadAttrValue(char *word, char *echo, uint16_t *echoPos, WmlProc *p);

#endif  // WML_LEXER_H
