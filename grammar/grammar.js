/**
 * bpftrace grammar for olvex.
 *
 * The order of the rules fixes the symbol numbers, and the runtime compares symbol numbers
 * when it chooses between two parses, so rules (and the token rules among them) stand where
 * their numbers require. Terminals are numbered as the generator first meets them.
 */

const PREC = {
  comptime: 1,
  div_left: 2,
  conditional: 3,
  or: 4,
  and: 5,
  bit_xor: 6,
  bit_and: 7,
  equality: 8,
  relational: 9,
  shift: 10,
  additive: 11,
  multiplicative: 12,
  division: 13,
  unary: 14,
};

const BINARY_OPERATORS = [
  ['+', PREC.additive],
  ['%', PREC.multiplicative],
  ['*', PREC.multiplicative],
  ['-', PREC.additive],
  ['<<', PREC.shift],
  ['>>', PREC.shift],
  ['<=', PREC.relational],
  ['>=', PREC.relational],
  ['<', PREC.relational],
  ['>', PREC.relational],
  ['==', PREC.equality],
  ['!=', PREC.equality],
  ['&', PREC.bit_and],
  ['^', PREC.bit_xor],
  ['|', PREC.and],
  ['&&', PREC.and],
  ['||', PREC.or],
];

const ASSIGNMENT_OPERATORS = ['=', '<<=', '>>=', '+=', '-=', '*=', '/=', '%=', '&=', '|=', '^='];

const INTEGER_SUFFIX = /([uU]?(l|L|ll|LL)?|ns|us|ms|s|m|h|d)/;

// A class that spans all of Unicode but a few characters, such as /[^\n]/. The generator leaves
// U+017F and U+212A (long s and Kelvin sign, the two characters that case-fold to ASCII letters)
// out of such a class, so they are named again: inside strings and comments any character is
// content.
const wideClass = cls => choice(cls, '\u017F', '\u212A');

module.exports = grammar({
  name: 'bpftrace',

  extras: $ => [$.line_comment, $.block_comment, /[\t\n\v\f\r ]/],

  externals: $ => [$.c_struct],

  conflicts: $ => [
    [$._expression, $._type_specifier],
    [$._expression, $.pointer_type],
    [$._predicate_expression, $._div_left_side],
    [$._statement, $._block_expression],
  ],

  rules: {
    source_file: $ => seq(
      optional($.hashbang),
      optional($.preamble),
      repeat(choice($.macro_definition, $.action_block)),
    ),

    line_comment: _ => token(seq('//', repeat(wideClass(/[^\n]/)))),

    block_comment: _ => token(seq(
      '/*',
      repeat(wideClass(/[^*]/)),
      repeat1('*'),
      repeat(seq(wideClass(/[^/*]/), repeat(wideClass(/[^*]/)), repeat1('*'))),
      '/',
    )),

    hashbang: _ => token.immediate(seq('#!', repeat(wideClass(/[^\n]/)))),

    preamble: $ => repeat1(choice(
      $.c_preproc,
      $.c_preproc_block,
      $._preamble_item,
      $.config_block,
      $.import_statement,
      $.map_declaration,
    )),

    _preamble_item: $ => seq($.c_struct, optional(';')),

    config_block: $ => seq('config', '=', '{', optional($._config_body), '}'),

    _config_body: $ => seq(
      $.config_assignment,
      repeat(seq(';', $.config_assignment)),
      optional(';'),
    ),

    config_assignment: $ => seq(
      field('name', $.identifier),
      '=',
      field('value', choice($.integer_literal, $.identifier, $.string_literal)),
    ),

    c_preproc: _ => token(seq(
      /#[\t\n\v\f\r ]*(define|include)/,
      repeat(choice(wideClass(/[^/\n]/), seq('/', wideClass(/[^*]/)), /\\\n/)),
    )),

    c_preproc_block: _ => token(seq(/#\s*if/, repeat(wideClass(/[\s\S]/)), /#\s*endif/)),

    import_statement: $ => seq('import', $.string_literal, ';'),

    map_declaration: $ => seq('let', $.map_variable, '=', $.call_expression, ';'),

    macro_definition: $ => seq(
      'macro',
      field('name', $.identifier),
      field('parameters', $.macro_parameters),
      field('body', $.block),
    ),

    macro_parameters: $ => seq(
      '(',
      optional(seq(
        choice($.identifier, $._variable),
        repeat(seq(',', choice($.identifier, $._variable))),
      )),
      ')',
    ),

    action_block: $ => seq($.probes_list, optional($.predicate), $.action),

    probes_list: $ => seq($.probe, repeat(seq(',', $.probe)), optional(',')),

    predicate: $ => seq('/', $._predicate_expression),

    _predicate_expression: $ => prec(PREC.div_left, seq($._expression, '/')),

    probe: $ => choice(
      field('provider', $.begin_end_provider),
      $._fentry_fexit,
      $._fentry_fexit_bpf,
      $._kprobe_kretprobe,
      $._uprobe_uretprobe,
      $._tracepoint,
      $._rawtracepoint,
      $._hardware_event,
      $._software_event,
      $._bench_test,
      $._profile_interval,
      $._iter,
      $._usdt,
      $._watchpoint,
    ),

    begin_end_provider: _ => choice('BEGIN', 'END', 'begin', 'end'),

    _fentry_fexit: $ => seq(
      field('provider', $.fentry_fexit_provider),
      $._probe_arguments__optional_module_and_function,
    ),

    _probe_arguments__optional_module_and_function: $ => seq(
      ':',
      optional(seq(field('module', $._wildcard_identifier), ':')),
      field('function', $._wildcard_identifier),
    ),

    _fentry_fexit_bpf: $ => seq(
      field('provider', $.fentry_fexit_provider),
      ':',
      field('subprovider', $.bpf_identifier),
      ':',
      optional(seq(field('program_id', $.decimal_number), ':')),
      field('program_name', $.wildcard_identifier),
    ),

    fentry_fexit_provider: _ => choice('fentry', 'f', 'fexit', 'fr', 'kfunc', 'kretfunc'),

    _kprobe_kretprobe: $ => seq(
      field('provider', $.kprobe_kretprobe_provider),
      $._probe_arguments__optional_module_and_function,
    ),

    kprobe_kretprobe_provider: _ => choice('kprobe', 'k', 'kretprobe', 'kr'),

    _uprobe_uretprobe: $ => seq(
      field('provider', $.uprobe_uretprobe_provider),
      ':',
      field('binary', $.file_identifier),
      ':',
      field('function', $.identifier),
    ),

    uprobe_uretprobe_provider: _ => choice('uprobe', 'u', 'uretprobe', 'ur'),

    _tracepoint: $ => seq(
      field('provider', $.tracepoint_provider),
      ':',
      field('subsys', $._wildcard_identifier),
      ':',
      field('event', $._wildcard_identifier),
    ),

    tracepoint_provider: _ => choice('tracepoint', 't'),

    _rawtracepoint: $ => seq(
      field('provider', $.rawtracepoint_provider),
      $._probe_arguments__optional_module_and_function,
    ),

    rawtracepoint_provider: _ => choice('rawtracepoint', 'rt'),

    _hardware_event: $ => seq(
      field('provider', $.hardware_event_provider),
      $._probe_arguments__event_and_optional_count,
    ),

    _software_event: $ => seq(
      field('provider', $.software_event_provider),
      $._probe_arguments__event_and_optional_count,
    ),

    hardware_event_provider: _ => choice('hardware', 'h'),

    software_event_provider: _ => choice('software', 's'),

    _probe_arguments__event_and_optional_count: $ => seq(
      ':',
      field('event', $.identifier_with_dash),
      optional(seq(':', field('count', $._integer_literal))),
    ),

    _bench_test: $ => seq(
      field('provider', $.bench_test_provider),
      ':',
      field('function', $.identifier),
    ),

    bench_test_provider: _ => choice('bench', 'test'),

    _profile_interval: $ => seq(
      field('provider', $.profile_interval_provider),
      choice($._profile_interval_time, $._profile_interval_hz),
    ),

    _profile_interval_time: $ => seq(
      ':',
      optional(seq(field('unit', $.time_unit), ':')),
      field('count', $._integer_literal),
    ),

    time_unit: _ => choice('s', 'us', 'ms'),

    _profile_interval_hz: $ => seq(':', 'hz', ':', field('rate', $._integer_literal)),

    profile_interval_provider: _ => choice('profile', 'p', 'interval', 'i'),

    _iter: $ => seq(
      field('provider', $.iter_provider),
      ':',
      field('object', $.identifier),
      optional(seq(':', field('pin', $.file_identifier))),
    ),

    iter_provider: _ => choice('iter', 'it'),

    _usdt: $ => seq(
      field('provider', $.ustd_provider),
      ':',
      field('binary', $.file_identifier),
      ':',
      optional(seq(field('namespace', $.identifier), ':')),
      field('function', $.identifier),
    ),

    ustd_provider: _ => choice('usdt', 'U'),

    _watchpoint: $ => seq(
      field('provider', $.watchpoint_provider),
      ':',
      choice(
        seq(
          field('address', $.integer_literal),
          ':',
          field('length', $.integer_literal),
          ':',
          field('mode', $.watchpoint_mode),
        ),
        seq(
          field('function', $.identifier),
          '+',
          field('argn', $.argn_identifier),
          ':',
          field('length', $.integer_literal),
          ':',
          field('mode', $.watchpoint_mode),
        ),
      ),
    ),

    watchpoint_provider: _ => choice('watchpoint', 'w'),

    watchpoint_mode: _ => choice('w', 'r', 'x'),

    action: $ => seq('{', optional($._action_body), '}'),

    _action_body: $ => seq(
      repeat(choice($._loop_or_if_statement, seq(choice($.return_statement, $._statement), ';'))),
      choice(
        $._loop_or_if_statement,
        choice($.return_statement, $._statement),
        seq(choice($.return_statement, $._statement), ';'),
      ),
    ),

    block: $ => seq('{', optional($._block_body), '}'),

    _block_body: $ => seq(
      repeat(choice(
        $._loop_or_if_statement,
        seq(choice($.return_statement, $._flow_statement, $._statement), ';'),
      )),
      choice(
        $._loop_or_if_statement,
        choice($.return_statement, $._flow_statement, $._statement),
        seq(choice($.return_statement, $._flow_statement, $._statement), ';'),
      ),
    ),

    _block_expression: $ => seq(
      '{',
      repeat(choice(
        $._loop_or_if_statement,
        seq(choice($.return_statement, $._flow_statement, $._statement), ';'),
      )),
      $._expression,
      '}',
    ),

    _statement: $ => choice(
      alias($._assignment_statement, $.assignment_statement),
      alias($._declaration_statement, $.declaration_statement),
      alias($._expression, $.expression_statement),
    ),

    _flow_statement: $ => choice($.break_statement, $.continue_statement),

    return_statement: _ => 'return',

    break_statement: _ => 'break',

    continue_statement: _ => 'continue',

    _loop_or_if_statement: $ => choice(
      $.if_statement,
      $.while_statement,
      $.unroll_statement,
      $.for_statement,
    ),

    if_statement: $ => seq(
      'if',
      optional('comptime'),
      choice(
        seq('(', field('condition', $._expression), ')'),
        choice($._integer_literal, $._variable, $.identifier, $.call_expression),
      ),
      field('consequence', $.block),
      optional(field('alternative', $.else_clause)),
    ),

    else_clause: $ => seq('else', choice($.block, $.if_statement)),

    if_expression: $ => seq(
      'if',
      optional('comptime'),
      choice(
        seq('(', field('condition', $._expression), ')'),
        choice($._integer_literal, $._variable, $.identifier, $.call_expression),
      ),
      field('consequence', $._block_expression),
      optional(field('alternative', $.else_expression)),
    ),

    else_expression: $ => seq('else', choice($._block_expression, $.if_expression)),

    while_statement: $ => seq(
      'while',
      '(',
      field('condition', $._expression),
      ')',
      field('body', $.block),
    ),

    unroll_statement: $ => seq('unroll', '(', $._integer_literal, ')', field('body', $.block)),

    for_statement: $ => seq(
      'for',
      choice($._for_statement_range, seq('(', $._for_statement_range, ')')),
      field('body', $.block),
    ),

    _for_statement_range: $ => seq($.scratch_variable, ':', choice($.range, $.map_variable)),

    range: $ => choice($._range, $._parenthesized_range),

    _range: $ => seq(field('left', $._expression), '..', field('right', $._expression)),

    _parenthesized_range: $ => seq('(', $._range, ')'),

    _assignment_statement: $ => seq(
      field('left', $._variable),
      field('operator', choice(...ASSIGNMENT_OPERATORS)),
      field('right', $._expression),
    ),

    _declaration_statement: $ => seq(
      'let',
      field('name', $.scratch_variable),
      optional(seq(':', field('type', $.type_specifier))),
      optional(seq('=', field('value', $._expression))),
    ),

    _expression: $ => choice(
      $.integer_literal,
      $.script_parameter,
      $.identifier,
      $._variable,
      $._retval_builtin,
      $.string_literal,
      $.boolean_literal,
      $.if_expression,
      alias($._block_expression, $.block_expression),
      $.binary_expression,
      alias($._division_expression, $.binary_expression),
      $.call_expression,
      $.cast_expression,
      $.comptime_expression,
      $.field_expression,
      $.subscript_expression,
      $.sizeof_expression,
      $.offsetof_expression,
      $.pointer_expression,
      $.conditional_expression,
      $.unary_expression,
      $.tuple_expression,
      $.parenthesized_expression,
      $.update_expression,
    ),

    _division_expression: $ => prec(PREC.division, seq(
      $._div_left_side,
      field('right', $._expression),
    )),

    _div_left_side: $ => prec(PREC.div_left, seq(
      field('left', $._expression),
      field('operator', '/'),
    )),

    binary_expression: $ => choice(...BINARY_OPERATORS.map(([operator, level]) =>
      prec.left(level, seq(
        field('left', $._expression),
        field('operator', operator),
        field('right', $._expression),
      )),
    )),

    call_expression: $ => seq(field('function', $.identifier), field('arguments', $.arguments)),

    arguments: $ => seq(
      '(',
      optional(seq($._expression, repeat(seq(',', $._expression)))),
      ')',
    ),

    cast_expression: $ => prec(PREC.unary, seq(
      '(',
      field('type', $.type_specifier),
      ')',
      field('value', $._expression),
    )),

    comptime_expression: $ => prec(PREC.comptime, seq('comptime', $._expression)),

    type_specifier: $ => choice($._type_specifier, $.typeof_expression, $.pointer_type),

    _type_specifier: $ => choice(
      $.string_type,
      $.identifier,
      $.array_type,
      $.integer_type,
      $.struct_type,
    ),

    array_type: $ => seq(
      choice($.string_type, $.integer_type, $.struct_type),
      repeat1(seq('[', optional($.integer_literal), ']')),
    ),

    typeof_expression: $ => seq(
      'typeof',
      '(',
      choice($._expression, $._type_specifier, $.pointer_type),
      ')',
    ),

    pointer_type: $ => seq(
      choice($.identifier, $.array_type, $.integer_type, $.struct_type),
      repeat1('*'),
    ),

    integer_type: _ => choice(
      'bool', 'int8', 'int16', 'int32', 'int64', 'uint8', 'uint16', 'uint32', 'uint64',
    ),

    struct_type: $ => seq('struct', $.identifier),

    string_type: _ => 'string',

    field_expression: $ => seq(
      field('argument', choice(
        $.scratch_variable,
        $.identifier,
        $.args_keyword,
        $.call_expression,
        $.field_expression,
        $.parenthesized_expression,
        $.map_variable,
        $._retval_builtin,
      )),
      choice('.', '->'),
      field('field', choice($.identifier, $.integer_literal)),
    ),

    subscript_expression: $ => seq(
      field('argument', choice(
        $.scratch_variable,
        $.identifier,
        $.field_expression,
        $._string_literal,
      )),
      '[',
      field('index', $._expression),
      ']',
    ),

    sizeof_expression: $ => seq(
      'sizeof',
      '(',
      choice(field('type', $.type_specifier), field('value', $._expression)),
      ')',
    ),

    offsetof_expression: $ => seq(
      'offsetof',
      '(',
      field('type', $.struct_type),
      ',',
      field('member', $.identifier),
      optional(field('member', repeat1(seq('.', $.identifier)))),
      ')',
    ),

    pointer_expression: $ => prec(PREC.unary, choice(
      seq('*', field('argument', $._expression)),
      seq('&', field('argument', $.scratch_variable)),
    )),

    conditional_expression: $ => prec.right(PREC.conditional, seq(
      field('condition', $._expression),
      '?',
      field('consequence', $._expression),
      ':',
      field('alternative', $._expression),
    )),

    unary_expression: $ => prec(PREC.unary, seq(
      field('operator', choice('+', '-', '!', '~')),
      field('argument', $._expression),
    )),

    tuple_expression: $ => seq(
      '(',
      $._expression,
      ',',
      $._expression,
      repeat(seq(',', $._expression)),
      ')',
    ),

    parenthesized_expression: $ => seq('(', $._expression, ')'),

    update_expression: $ => choice(
      $._sufix_increment,
      $._sufix_decrement,
      $._prefix_increment,
      $._prefix_decrement,
    ),

    _sufix_increment: $ => seq($._variable, '++'),

    _sufix_decrement: $ => seq($._variable, '--'),

    _prefix_increment: $ => seq('++', $._variable),

    _prefix_decrement: $ => seq('--', $._variable),

    _string_literal: $ => choice($.string_literal, $.script_parameter),

    string_literal: $ => seq(
      '"',
      repeat(choice($.string_content, $.escape_sequence)),
      '"',
    ),

    // Its precedence puts it before the comments, which would otherwise begin inside a string
    // wherever a part starts with "//" or "/*" (a comment is the longer match): bpftrace reads a
    // string whole.
    string_content: _ => token(prec(1, repeat1(wideClass(/[^"\\\n]/)))),

    escape_sequence: _ => token(seq('\\', wideClass(/[^\n]/))),

    integer_literal: _ => token(seq(
      optional('-'),
      choice(/0[xX][0-9a-fA-F_]+/, /[0-9]+([eE][0-9]+)?/, /[0-9][0-9_]*/),
      optional(INTEGER_SUFFIX),
    )),

    _integer_literal: $ => choice($.integer_literal, $.script_parameter),

    boolean_literal: _ => choice('true', 'false'),

    _variable: $ => choice($.scratch_variable, $.map_variable),

    map_variable: $ => seq(/@([A-Za-z_][A-Za-z0-9_]*)?/, optional($.indexes_list)),

    script_parameter: _ => /\$[0-9]+/,

    scratch_variable: _ => /\$[A-Za-z_][A-Za-z0-9_]*/,

    identifier: _ => /[A-Za-z_][A-Za-z0-9_]*/,

    wildcard_identifier: _ => /[*A-Za-z_][*.0-9A-Za-z_]*/,

    file_identifier: _ => /[./0-9A-Za-z_]+/,

    identifier_with_dash: _ => /[A-Za-z_][-0-9A-Za-z_]*/,

    bpf_identifier: _ => 'bpf',

    argn_identifier: _ => /arg[0-9]+/,

    retval_identifier: _ => 'retval',

    args_keyword: _ => 'args',

    decimal_number: _ => /[0-9]+/,

    indexes_list: $ => seq('[', $._expression, repeat(seq(',', $._expression)), ']'),

    _wildcard_identifier: $ => choice($.wildcard_identifier, $.script_parameter),

    _retval_builtin: $ => seq($.retval_identifier, optional(seq('(', ')'))),
  },
});
