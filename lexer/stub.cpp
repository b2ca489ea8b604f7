// TEMPORARY link stubs so that test programs link while the token reader is
// written.  DELETE THIS FILE in the commit that lands the real lexer/ code.
#include "wml.h"

void WmlNextToken(WmlToken *tok, uint16_t *code, char *, WmlProc *p) {
  *tok = WmlToken{};
  tok->charAttrIndex = kNoIndex;
  *code = 0;
  p->status |= kStatusEof;
}
uint16_t WmlReadEntity(char *, uint16_t, WmlProc *) { return 0; }
int WmlReadValue(char *word, uint16_t, char *, uint16_t *, uint16_t, WmlProc *) {
  word[0] = 0;
  return 0;
}
int WmlReadWord(char *word, uint16_t, char *, uint16_t *, uint16_t, WmlProc *) {
  word[0] = 0;
  return 0;
}
int WmlReadAttrValue(char *word, char *, uint16_t *, WmlProc *) {
  word[0] = 0;
  return 0;
}
