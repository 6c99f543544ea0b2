// External scanner: a C struct definition, from "struct" to the brace that closes its first
// opening brace, as one opaque `c_struct` token. Braces inside comments do not count.

#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <wctype.h>

#include "tree_sitter/parser.h"

enum TokenType { C_STRUCT };

enum ScanMode {
    BEFORE_BRACE = 0,
    IN_BRACES = 1,
    AFTER_SLASH = 2,
    LINE_COMMENT = 3,
    BLOCK_COMMENT = 4,
    BLOCK_COMMENT_STAR = 5,
};

typedef struct {
    uint8_t scan_mode;
    uint8_t brace_depth;
    // Not saved with the state: what the scans of this parse have read after "struct". A scan
    // that finds no token may read to the end of the text, and error recovery asks again at
    // every later "struct", which made a text full of open definitions quadratic.
    uint32_t calls;
    uint32_t longest;  // read by the longest scan: no more than the text holds
    uint64_t failed;   // read by the scans that found no token
} Scanner;

// Failed scans may read this many times the text's length (estimated from below by the longest
// scan and the number of calls); past that, no scan finds a token for the rest of the parse.
// Only a text with a syntax error fails a scan after "struct" (in a valid one a definition
// follows), it takes several definitions left open to the end to get there, and what
// changes then is only where a text already refused shows its errors.
#define FAILED_READING_FACTOR 8

void *tree_sitter_bpftrace_external_scanner_create(void) { return calloc(1, sizeof(Scanner)); }

void tree_sitter_bpftrace_external_scanner_destroy(void *payload) { free(payload); }

unsigned tree_sitter_bpftrace_external_scanner_serialize(void *payload, char *buffer) {
    Scanner *s = (Scanner *)payload;
    buffer[0] = (char)s->scan_mode;
    buffer[1] = (char)s->brace_depth;
    return 2;
}

void tree_sitter_bpftrace_external_scanner_deserialize(void *payload, const char *buffer, unsigned length) {
    Scanner *s = (Scanner *)payload;
    if (length == 2) {
        s->scan_mode = (uint8_t)buffer[0];
        s->brace_depth = (uint8_t)buffer[1];
    } else {
        s->scan_mode = IN_BRACES;
        s->brace_depth = 0;
    }
}

static void advance(TSLexer *lexer, uint32_t *read) {
    lexer->advance(lexer, false);
    ++*read;
}

// One scan from the current position; `read` counts the characters it passes after "struct".
static bool scan_struct(Scanner *s, TSLexer *lexer, uint32_t *read) {
    while (iswspace(lexer->lookahead)) lexer->advance(lexer, true);
    if (lexer->eof(lexer)) return false;

    static const char keyword[] = "struct";
    for (const char *k = keyword; *k; ++k) {
        if (lexer->eof(lexer) || lexer->lookahead != *k) return false;
        lexer->advance(lexer, false);
    }
    if (lexer->eof(lexer)) return false;

    if (iswspace(lexer->lookahead)) {
        s->scan_mode = BEFORE_BRACE;
        advance(lexer, read);
    } else if (lexer->lookahead == '/') {
        advance(lexer, read);
        if (lexer->eof(lexer)) return false;
        if (lexer->lookahead == '/') {
            s->scan_mode = LINE_COMMENT;
        } else if (lexer->lookahead == '*') {
            s->scan_mode = BLOCK_COMMENT;
        } else {
            return false;
        }
        advance(lexer, read);
    } else {
        return false;
    }
    lexer->mark_end(lexer);
    uint8_t resume_mode = BEFORE_BRACE;

    for (;;) {
        if (lexer->eof(lexer)) return false;
        int32_t c = lexer->lookahead;
        switch (s->scan_mode) {
        case BEFORE_BRACE:
            if (c == '/') {
                s->scan_mode = AFTER_SLASH;
            } else if (c == '{') {
                s->scan_mode = IN_BRACES;
                s->brace_depth = 1;
                resume_mode = IN_BRACES;
            } else if (c == '}') {
                return false;
            } else if (c == ';') {
                // A forward declaration ("struct a;") has no body: no token, and the scan
                // must not run on into whatever follows it.
                return false;
            }
            break;
        case IN_BRACES:
            if (c == '/') {
                s->scan_mode = AFTER_SLASH;
            } else if (c == '{') {
                // One byte of depth: deeper nesting gives no token rather than a short one.
                if (s->brace_depth == UINT8_MAX) return false;
                s->brace_depth++;
            } else if (c == '}') {
                s->brace_depth--;
                if (s->brace_depth == 0) {
                    advance(lexer, read);
                    lexer->mark_end(lexer);
                    lexer->result_symbol = C_STRUCT;
                    return true;
                }
            }
            break;
        case AFTER_SLASH:
            if (c == '*') {
                s->scan_mode = BLOCK_COMMENT;
            } else if (c == '/') {
                s->scan_mode = LINE_COMMENT;
            } else {
                // The slash began no comment: look at this character again.
                s->scan_mode = resume_mode;
                continue;
            }
            break;
        case LINE_COMMENT:
            if (c == '\n') s->scan_mode = resume_mode;
            break;
        case BLOCK_COMMENT:
            if (c == '*') s->scan_mode = BLOCK_COMMENT_STAR;
            break;
        case BLOCK_COMMENT_STAR:
            if (c == '/') {
                s->scan_mode = resume_mode;
            } else if (c != '*') {
                s->scan_mode = BLOCK_COMMENT;
            }
            break;
        default:
            return false;
        }
        advance(lexer, read);
    }
}

bool tree_sitter_bpftrace_external_scanner_scan(void *payload, TSLexer *lexer, const bool *valid_symbols) {
    Scanner *s = (Scanner *)payload;
    if (!valid_symbols[C_STRUCT]) return false;
    if (s->calls < UINT32_MAX) s->calls++;
    if (s->failed > (uint64_t)FAILED_READING_FACTOR * ((uint64_t)s->longest + s->calls)) return false;
    uint32_t read = 0;
    bool found = scan_struct(s, lexer, &read);
    if (read > s->longest) s->longest = read;
    if (!found) s->failed += read;
    return found;
}
