/*
 * Test-only descriptions of every generated record, emitted by the generator
 * beside the routines. The generic tests walk them to fill, compare and check
 * records of every protocol without code of their own per record.
 */
#ifndef ZRSMSG_META_H
#define ZRSMSG_META_H

#include <zrsmsg/core.h>

enum zrs_meta_kind : uint8_t {
    ZK_INT, ZK_U_INT, ZK_BOOL, ZK_SHORT, ZK_U_SHORT, ZK_CHAR, ZK_U_CHAR, ZK_FLOAT,
    ZK_DOUBLE, ZK_LONG, ZK_U_LONG, ZK_LONGLONG, ZK_U_LONGLONG,
    ZK_STRING,  /* a string field */
    ZK_OPAQUE,  /* a fixed or counted byte field */
    ZK_TYPE,    /* a record, enumeration or second name */
};

enum zrs_meta_form : uint8_t {
    ZF_ONE, ZF_STRING, ZF_OPAQUE, ZF_BYTES, ZF_VECTOR, ZF_ARRAY, ZF_POINTER,
};

enum zrs_meta_type_kind : uint8_t { ZT_STRUCT, ZT_ENUM, ZT_STRING_ALIAS, ZT_RECORD_ALIAS };

struct zrs_meta_type;

struct zrs_meta_field {
    const char *name;
    uint32_t offset;
    zrs_meta_form form;
    zrs_meta_kind kind;   /* of the field, or of its elements */
    uint8_t secret;
    uint32_t n;           /* vector length, fixed byte count */
    uint32_t bound;       /* string, bytes and array bound */
    uint32_t elem_size;   /* size of one element (of the field itself for ZF_ONE) */
    const zrs_meta_type *type;  /* for ZK_TYPE */
};

struct zrs_meta_type {
    const char *name;
    const char *protocol;
    zrs_meta_type_kind kind;
    uint32_t size;
    uint32_t bound;                 /* ZT_STRING_ALIAS */
    const zrs_meta_type *target;    /* ZT_RECORD_ALIAS */
    const zrs_meta_field *fields;   /* ZT_STRUCT */
    const int32_t *enum_values;     /* ZT_ENUM */
    uint32_t count;                 /* fields or enumerators */
    int (*xdr)(XDR *, void *);
    int (*dbg)(zrs_line_fn, void *, const char *, u_int);
};

struct zrs_meta_message {
    uint32_t id;
    const char *name;
    const zrs_meta_type *type;  /* null for a name alone */
};

struct zrs_meta_protocol {
    const char *name;
    const zrs_meta_type *const *types;
    uint32_t ntypes;
    const zrs_meta_message *messages;
    uint32_t nmessages;
    int (*prot)(XDR *, uint64_t, char *, uint64_t *, int *);
    int (*dbg)(uint64_t, const char *, zrs_line_fn);
    const char *(*pm_string)(uint32_t);
    const char *start_banner;
    const char *end_banner;
};

extern const zrs_meta_protocol *const zrs_meta_protocols[];
extern const unsigned zrs_meta_nprotocols;

#endif /* ZRSMSG_META_H */
