/*
 * zrsmsg: XDR encoding, decoding, sizing and dumping of every protocol's
 * messages. Including this header brings in the core and every protocol.
 */
#ifndef ZRSMSG_H
#define ZRSMSG_H

#include <zrsmsg/core.h>
#include <zrsmsg/protocols.h>

#endif /* ZRSMSG_H */
