#!/usr/bin/env node
'use strict';
// s3rver as the tests and the benchmark start it (same arguments).
//
// Its file store answers an upload once it has read the body, without
// waiting until the object's file holds it: on a loaded machine a read
// straight after a successful upload can find the object empty. S3 gives
// back what it has acknowledged, so here the store answers only once the
// file has been written and closed.
const crypto = require('crypto');
const fs = require('fs-extra');
const path = require('path');
const { Readable, Transform, pipeline } = require('stream');
const FilesystemStore = require('s3rver/lib/stores/filesystem');

// Writes Content (a buffer or a stream) to File; gives its size and MD5.
function writeWhole(Content, File) {
  return new Promise((resolve, reject) => {
    const md5 = crypto.createHash('md5');
    let size = 0;
    const count = new Transform({
      transform(chunk, encoding, done) {
        md5.update(chunk);
        size += chunk.length;
        done(null, chunk);
      },
    });
    const source = Buffer.isBuffer(Content) ? Readable.from([Content]) : Content;
    pipeline(source, count, fs.createWriteStream(File), err =>
      err ? reject(err) : resolve([size, md5.digest('hex')]),
    );
  });
}

FilesystemStore.prototype.putObject = async function putObject(object) {
  const objectPath = this.getResourcePath(object.bucket, object.key, 'object');
  await fs.mkdirp(path.dirname(objectPath));
  const [size, md5] = await writeWhole(object.content, objectPath);
  await this.putMetadata(object.bucket, object.key, object.metadata, md5);
  return { size, md5 };
};

FilesystemStore.prototype.putPart = async function putPart(bucket, uploadId, partNumber, content) {
  const partPath = path.join(this.getResourcePath(bucket, undefined, 'uploads'), uploadId, partNumber.toString());
  await fs.mkdirp(path.dirname(partPath));
  const [size, md5] = await writeWhole(content, partPath);
  await fs.writeFile(`${partPath}.md5`, md5);
  return { size, md5 };
};

// A second key pair whose key and secret hold characters a URL must escape
// (tests/remote/S3Servers.h names it).
require('s3rver/lib/models/account').DUMMY_ACCOUNT.createKeyPair('CORVELLE@ODD', 'se@c:re/t%25+');

require('s3rver/bin/s3rver.js');
