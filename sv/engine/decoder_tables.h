// The three decoding tables of the instruction length decoder, as data.
// Every row carries its opcode so it can be checked against a manual; the
// values are binding even where they differ from the processor (69 and 6B,
// 0F 86, the two-byte conditional jumps, the kind-7 rows): the stored
// skeleton signatures were made with these tables.
#pragma once

#include <cstdint>

namespace sv::decoder {

// ------------------------------------------------------ first-byte classes
enum ByteClass : uint8_t {
  kUndefined = 0,  // D6 F1
  kOneByte = 1,    // one-byte table
  kModrm = 2,      // ModR/M table
  kTwoByte = 3,    // two-byte table (0F, and the repeat prefixes F2 F3)
};

inline constexpr uint8_t kByteClass[256] = {
    2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 3,  // 00-0F
    2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1,  // 10-1F
    2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1,  // 20-2F
    2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1,  // 30-3F
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 40-4F
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 50-5F
    1, 1, 2, 2, 1, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1,  // 60-6F
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 70-7F
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,  // 80-8F
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 90-9F
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // A0-AF
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // B0-BF
    2, 2, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1,  // C0-CF
    2, 2, 2, 2, 1, 1, 0, 1, 2, 2, 2, 2, 2, 2, 2, 2,  // D0-DF
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // E0-EF
    1, 0, 3, 3, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 2, 2,  // F0-FF
};

// ------------------------------------------------------- one-byte table
// value: bytes that follow the opcode; negative: a control transfer whose
// magnitude is the step taken when it is not followed.
struct OneByteRow {
  uint8_t opcode;
  int8_t value;
};

inline constexpr OneByteRow kOneByteTable[] = {
    {0x04, 1},  {0x05, 2},  {0x06, 0},  {0x07, 0},  {0x0C, 1},  {0x0D, 2},  {0x0E, 0},  {0x14, 1},
    {0x15, 2},  {0x16, 0},  {0x17, 0},  {0x1C, 1},  {0x1D, 2},  {0x1E, 0},  {0x1F, 0},  {0x24, 1},
    {0x25, 2},  {0x26, 0},  {0x27, 0},  {0x2C, 1},  {0x2D, 2},  {0x2E, 0},  {0x2F, 0},  {0x34, 1},
    {0x35, 2},  {0x36, 0},  {0x37, 0},  {0x3C, 1},  {0x3D, 2},  {0x3E, 0},  {0x3F, 0},  {0x40, 0},
    {0x41, 0},  {0x42, 0},  {0x43, 0},  {0x44, 0},  {0x45, 0},  {0x46, 0},  {0x47, 0},  {0x48, 0},
    {0x49, 0},  {0x4A, 0},  {0x4B, 0},  {0x4C, 0},  {0x4D, 0},  {0x4E, 0},  {0x4F, 0},  {0x50, 0},
    {0x51, 0},  {0x52, 0},  {0x53, 0},  {0x54, 0},  {0x55, 0},  {0x56, 0},  {0x57, 0},  {0x58, 0},
    {0x59, 0},  {0x5A, 0},  {0x5B, 0},  {0x5C, 0},  {0x5D, 0},  {0x5E, 0},  {0x5F, 0},  {0x60, 0},
    {0x61, 0},  {0x64, 0},  {0x65, 0},  {0x66, 0},  {0x67, 0},  {0x68, 2},  {0x6A, 1},  {0x6C, 0},
    {0x6D, 0},  {0x6E, 0},  {0x6F, 0},  {0x70, -2}, {0x71, -2}, {0x72, -2}, {0x73, -2}, {0x74, -2},
    {0x75, -2}, {0x76, -2}, {0x77, -2}, {0x78, -2}, {0x79, -2}, {0x7A, -2}, {0x7B, -2}, {0x7C, -2},
    {0x7D, -2}, {0x7E, -2}, {0x7F, -2}, {0x90, 0},  {0x91, 0},  {0x92, 0},  {0x93, 0},  {0x94, 0},
    {0x95, 0},  {0x96, 0},  {0x97, 0},  {0x98, 0},  {0x99, 0},  {0x9A, -5}, {0x9B, 0},  {0x9C, 0},
    {0x9D, 0},  {0x9E, 0},  {0x9F, 0},  {0xA0, 2},  {0xA1, 2},  {0xA2, 2},  {0xA3, 2},  {0xA4, 0},
    {0xA5, 0},  {0xA6, 0},  {0xA7, 0},  {0xA8, 1},  {0xA9, 2},  {0xAA, 0},  {0xAB, 0},  {0xAC, 0},
    {0xAD, 0},  {0xAE, 0},  {0xAF, 0},  {0xB0, 1},  {0xB1, 1},  {0xB2, 1},  {0xB3, 1},  {0xB4, 1},
    {0xB5, 1},  {0xB6, 1},  {0xB7, 1},  {0xB8, 2},  {0xB9, 2},  {0xBA, 2},  {0xBB, 2},  {0xBC, 2},
    {0xBD, 2},  {0xBE, 2},  {0xBF, 2},  {0xC2, 2},  {0xC3, -1}, {0xC8, 3},  {0xC9, 0},  {0xCA, -3},
    {0xCB, -1}, {0xCC, 0},  {0xCD, 1},  {0xCE, 0},  {0xCF, -2}, {0xD4, 1},  {0xD5, 1},  {0xD7, 0},
    {0xE0, -2}, {0xE1, -2}, {0xE2, -2}, {0xE3, 1},  {0xE4, 1},  {0xE5, 1},  {0xE6, 1},  {0xE7, 1},
    {0xE8, -3}, {0xE9, -3}, {0xEA, -5}, {0xEB, -3}, {0xEC, 0},  {0xED, 0},  {0xEE, 0},  {0xEF, 0},
    {0xF0, 0},  {0xF4, 0},  {0xF5, 0},  {0xF8, 0},  {0xF9, 0},  {0xFA, 0},  {0xFB, 0},  {0xFC, 0},
    {0xFD, 0},
};

// ---------------------------------------------------------- ModR/M table
enum ModrmKind : int8_t {
  kGroup = -1,  // entries in kGroupTable, selected by the reg field
  kPlain = 0,
  kRegSelected = 1,  // applies only when the reg field equals the row's reg
  kSegmentMove = 4,
  kShift = 5,
  kEscape = 6,  // floating-point escape
};

struct ModrmRow {
  uint8_t opcode;
  ModrmKind kind;
  uint8_t reg;  // reg field (ModR/M bits 3-5) for kRegSelected rows
  int8_t base;  // value before the ModR/M length rule
};

inline constexpr ModrmRow kModrmTable[] = {
    {0x00, kPlain, 0, 1},       {0x01, kPlain, 0, 1},  {0x02, kPlain, 0, 1},
    {0x03, kPlain, 0, 1},       {0x08, kPlain, 0, 1},  {0x09, kPlain, 0, 1},
    {0x0A, kPlain, 0, 1},       {0x0B, kPlain, 0, 1},  {0x10, kPlain, 0, 1},
    {0x11, kPlain, 0, 1},       {0x12, kPlain, 0, 1},  {0x13, kPlain, 0, 1},
    {0x18, kPlain, 0, 1},       {0x19, kPlain, 0, 1},  {0x1A, kPlain, 0, 1},
    {0x1B, kPlain, 0, 1},       {0x20, kPlain, 0, 1},  {0x21, kPlain, 0, 1},
    {0x22, kPlain, 0, 1},       {0x23, kPlain, 0, 1},  {0x28, kPlain, 0, 1},
    {0x29, kPlain, 0, 1},       {0x2A, kPlain, 0, 1},  {0x2B, kPlain, 0, 1},
    {0x30, kPlain, 0, 1},       {0x31, kPlain, 0, 1},  {0x32, kPlain, 0, 1},
    {0x33, kPlain, 0, 1},       {0x38, kPlain, 0, 1},  {0x39, kPlain, 0, 1},
    {0x3A, kPlain, 0, 1},       {0x3B, kPlain, 0, 1},  {0x62, kPlain, 0, 1},
    {0x63, kPlain, 0, 1},       {0x69, kPlain, 0, 1},  {0x6B, kPlain, 0, 1},
    {0x80, kGroup, 0, 0},       {0x81, kGroup, 0, 0},  {0x82, kGroup, 0, 0},
    {0x83, kGroup, 0, 0},       {0x84, kPlain, 0, 1},  {0x85, kPlain, 0, 1},
    {0x86, kPlain, 0, 1},       {0x87, kPlain, 0, 1},  {0x88, kPlain, 0, 1},
    {0x89, kPlain, 0, 1},       {0x8A, kPlain, 0, 1},  {0x8B, kPlain, 0, 1},
    {0x8C, kSegmentMove, 0, 1}, {0x8D, kPlain, 0, 1},  {0x8E, kSegmentMove, 0, 1},
    {0x8F, kPlain, 0, 1},       {0xC0, kShift, 0, 2},  {0xC1, kShift, 0, 2},
    {0xC4, kPlain, 0, 1},       {0xC5, kPlain, 0, 1},  {0xC6, kRegSelected, 0, 2},
    {0xC7, kRegSelected, 0, 3}, {0xD0, kShift, 0, 1},  {0xD1, kShift, 0, 1},
    {0xD2, kShift, 0, 1},       {0xD3, kShift, 0, 1},  {0xD8, kEscape, 0, 1},
    {0xD9, kEscape, 0, 1},      {0xDA, kEscape, 0, 1}, {0xDB, kEscape, 0, 1},
    {0xDC, kEscape, 0, 1},      {0xDD, kEscape, 0, 1}, {0xDE, kEscape, 0, 1},
    {0xDF, kEscape, 0, 1},      {0xF6, kGroup, 0, 0},  {0xF7, kGroup, 0, 0},
    {0xFE, kGroup, 0, 0},       {0xFF, kGroup, 0, 0},
};

// Group entries: consecutive rows of one opcode, each for one reg field
// value.  A reg value without a row is not decodable (-101).
struct GroupRow {
  uint8_t opcode;
  uint8_t reg;
  int8_t base;  // -2: indirect call or jump (FF /2../5)
};

inline constexpr GroupRow kGroupTable[] = {
    {0x80, 0, 2}, {0x80, 1, 2},  {0x80, 2, 2},  {0x80, 3, 2},  {0x80, 4, 2},  {0x80, 5, 2},
    {0x80, 6, 2}, {0x80, 7, 2},  {0x81, 0, 3},  {0x81, 1, 3},  {0x81, 2, 3},  {0x81, 3, 3},
    {0x81, 4, 3}, {0x81, 5, 3},  {0x81, 6, 3},  {0x81, 7, 3},  {0x82, 0, 2},  {0x82, 1, 2},
    {0x82, 2, 2}, {0x82, 3, 2},  {0x82, 4, 2},  {0x82, 5, 2},  {0x82, 6, 2},  {0x82, 7, 2},
    {0x83, 0, 2}, {0x83, 1, 2},  {0x83, 2, 2},  {0x83, 3, 2},  {0x83, 4, 2},  {0x83, 5, 2},
    {0x83, 6, 2}, {0x83, 7, 2},  {0xF6, 0, 2},  {0xF6, 2, 1},  {0xF6, 3, 1},  {0xF6, 4, 1},
    {0xF6, 5, 1}, {0xF6, 6, 1},  {0xF6, 7, 1},  {0xF7, 0, 3},  {0xF7, 2, 1},  {0xF7, 3, 1},
    {0xF7, 4, 1}, {0xF7, 5, 1},  {0xF7, 6, 1},  {0xFE, 0, 1},  {0xFE, 1, 1},  {0xFF, 0, 1},
    {0xFF, 1, 1}, {0xFF, 2, -2}, {0xFF, 3, -2}, {0xFF, 4, -2}, {0xFF, 5, -2}, {0xFF, 6, 1},
};

// -------------------------------------------------------- two-byte table
enum TwoByteKind : uint8_t {
  kModrmRule = 0,     // ModR/M length rule on the third byte; the walk goes on
  kRegModrm = 1,      // as kModrmRule when the third byte's reg field matches
  kNeverApplied = 7,  // present in the table but never used
  kCatchAll = 8,      // any second byte: return the value
  kFixed = 9,         // return the value
};

struct TwoByteRow {
  uint8_t first;
  uint8_t second;  // unused for kCatchAll
  TwoByteKind kind;
  uint8_t reg;  // reg field for kRegModrm rows
  int8_t value;
};

// Walked in this order for a first byte; 0F 86 meets its kFixed row first.
inline constexpr TwoByteRow kTwoByteTable[] = {
    {0x0F, 0xA0, kFixed, 0, 0},        {0x0F, 0xA1, kFixed, 0, 0},
    {0x0F, 0xA8, kFixed, 0, 0},        {0x0F, 0xA9, kFixed, 0, 0},
    {0x0F, 0x06, kFixed, 0, 0},        {0x0F, 0x86, kFixed, 0, 2},
    {0x0F, 0x02, kModrmRule, 0, 1},    {0x0F, 0x03, kModrmRule, 0, 1},
    {0x0F, 0xA3, kModrmRule, 0, 1},    {0x0F, 0xA5, kModrmRule, 0, 1},
    {0x0F, 0xAB, kModrmRule, 0, 1},    {0x0F, 0xAD, kModrmRule, 0, 1},
    {0x0F, 0xAF, kModrmRule, 0, 1},    {0x0F, 0xB2, kModrmRule, 0, 1},
    {0x0F, 0xB3, kModrmRule, 0, 1},    {0x0F, 0xB4, kModrmRule, 0, 1},
    {0x0F, 0xB5, kModrmRule, 0, 1},    {0x0F, 0xB6, kModrmRule, 0, 1},
    {0x0F, 0xB7, kModrmRule, 0, 1},    {0x0F, 0xBB, kModrmRule, 0, 1},
    {0x0F, 0xBC, kModrmRule, 0, 1},    {0x0F, 0xBD, kModrmRule, 0, 1},
    {0x0F, 0xBE, kModrmRule, 0, 1},    {0x0F, 0xBF, kModrmRule, 0, 1},
    {0x0F, 0x80, kModrmRule, 0, 2},    {0x0F, 0x81, kModrmRule, 0, 2},
    {0x0F, 0x82, kModrmRule, 0, 2},    {0x0F, 0x83, kModrmRule, 0, 2},
    {0x0F, 0x84, kModrmRule, 0, 2},    {0x0F, 0x85, kModrmRule, 0, 2},
    {0x0F, 0x86, kModrmRule, 0, 2},    {0x0F, 0x87, kModrmRule, 0, 2},
    {0x0F, 0x88, kModrmRule, 0, 2},    {0x0F, 0x8A, kModrmRule, 0, 2},
    {0x0F, 0x8B, kModrmRule, 0, 2},    {0x0F, 0x8C, kModrmRule, 0, 2},
    {0x0F, 0x8D, kModrmRule, 0, 2},    {0x0F, 0x8E, kModrmRule, 0, 2},
    {0x0F, 0x8F, kModrmRule, 0, 2},    {0x0F, 0xA4, kModrmRule, 0, 2},
    {0x0F, 0xAC, kModrmRule, 0, 2},    {0x0F, 0x00, kRegModrm, 0, 1},
    {0x0F, 0x00, kRegModrm, 1, 1},     {0x0F, 0x00, kRegModrm, 2, 1},
    {0x0F, 0x00, kRegModrm, 4, 1},     {0x0F, 0x01, kRegModrm, 0, 1},
    {0x0F, 0x01, kRegModrm, 1, 1},     {0x0F, 0x01, kRegModrm, 2, 1},
    {0x0F, 0x01, kRegModrm, 3, 1},     {0x0F, 0x01, kRegModrm, 4, 1},
    {0x0F, 0x01, kRegModrm, 5, 1},     {0x0F, 0x01, kRegModrm, 6, 1},
    {0x0F, 0x90, kRegModrm, 0, 1},     {0x0F, 0x91, kRegModrm, 0, 1},
    {0x0F, 0x92, kRegModrm, 0, 1},     {0x0F, 0x93, kRegModrm, 0, 1},
    {0x0F, 0x94, kRegModrm, 0, 1},     {0x0F, 0x95, kRegModrm, 0, 1},
    {0x0F, 0x96, kRegModrm, 0, 1},     {0x0F, 0x97, kRegModrm, 0, 1},
    {0x0F, 0x98, kRegModrm, 0, 1},     {0x0F, 0x99, kRegModrm, 0, 1},
    {0x0F, 0x9A, kRegModrm, 0, 1},     {0x0F, 0x9B, kRegModrm, 0, 1},
    {0x0F, 0x9C, kRegModrm, 0, 1},     {0x0F, 0x9D, kRegModrm, 0, 1},
    {0x0F, 0x9E, kRegModrm, 0, 1},     {0x0F, 0x9F, kRegModrm, 0, 1},
    {0x0F, 0xBA, kRegModrm, 4, 2},     {0x0F, 0xBA, kRegModrm, 5, 2},
    {0x0F, 0xBA, kRegModrm, 6, 2},     {0x0F, 0xBA, kRegModrm, 7, 2},
    {0x0F, 0x20, kNeverApplied, 0, 1}, {0x0F, 0x21, kNeverApplied, 0, 1},
    {0x0F, 0x22, kNeverApplied, 0, 1}, {0x0F, 0x23, kNeverApplied, 0, 1},
    {0x0F, 0x24, kNeverApplied, 0, 1}, {0x0F, 0x25, kNeverApplied, 0, 1},
    {0x0F, 0x26, kNeverApplied, 0, 1}, {0xF2, 0x6C, kFixed, 0, 0},
    {0xF2, 0x6D, kFixed, 0, 0},        {0xF2, 0x6E, kFixed, 0, 0},
    {0xF2, 0x6F, kFixed, 0, 0},        {0xF2, 0xA4, kFixed, 0, 0},
    {0xF2, 0xA5, kFixed, 0, 0},        {0xF2, 0xA6, kFixed, 0, 0},
    {0xF2, 0xA7, kFixed, 0, 0},        {0xF2, 0xAA, kFixed, 0, 0},
    {0xF2, 0xAB, kFixed, 0, 0},        {0xF2, 0xAE, kFixed, 0, 0},
    {0xF2, 0xAF, kFixed, 0, 0},        {0xF2, 0x00, kCatchAll, 0, 0},
    {0xF3, 0x6C, kFixed, 0, 0},        {0xF3, 0x6D, kFixed, 0, 0},
    {0xF3, 0x6E, kFixed, 0, 0},        {0xF3, 0x6F, kFixed, 0, 0},
    {0xF3, 0xA4, kFixed, 0, 0},        {0xF3, 0xA5, kFixed, 0, 0},
    {0xF3, 0xA6, kFixed, 0, 0},        {0xF3, 0xA7, kFixed, 0, 0},
    {0xF3, 0xAA, kFixed, 0, 0},        {0xF3, 0xAB, kFixed, 0, 0},
    {0xF3, 0xAE, kFixed, 0, 0},        {0xF3, 0xAF, kFixed, 0, 0},
    {0xF3, 0x00, kCatchAll, 0, 0},
};

}  // namespace sv::decoder
