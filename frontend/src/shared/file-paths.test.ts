import { describe, expect, it } from 'vitest';
import { resolveTyped } from './file-paths';

describe('a name typed in the file browser', () => {
  it.each([
    ['log.adi', '/home/op', { folder: '/home/op', name: 'log.adi' }],
    ['  log.adi ', '/', { folder: '/', name: 'log.adi' }],
    ['/tmp/x/log.adi', '/home/op', { folder: '/tmp/x', name: 'log.adi' }],
    ['/log.adi', '/home/op', { folder: '/', name: 'log.adi' }],
    ['/tmp/x/', '/home/op', { folder: '/tmp/x', name: '' }],
    ['~', '/home/op', { folder: '~', name: '' }],
    ['~/logs/a.adi', '/tmp', { folder: '~/logs', name: 'a.adi' }],
    ['~/a.adi', '/tmp', { folder: '~', name: 'a.adi' }],
    ['logs/a.adi', '/home/op', { folder: '/home/op/logs', name: 'a.adi' }],
    ['logs/a.adi', '/', { folder: '/logs', name: 'a.adi' }],
  ])('%j in %s', (typed, shown, want) => {
    expect(resolveTyped(typed, shown)).toEqual(want);
  });
});
