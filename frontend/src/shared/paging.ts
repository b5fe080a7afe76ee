// Table paging: which page holds a row and which rows a page covers.

export class Pager {
  constructor(readonly pageSize = 200, public total = 0) {}
  get pageCount(): number { return Math.max(1, Math.ceil(this.total / this.pageSize)); }
  pageOf(row: number): number { return Math.floor(row / this.pageSize); }
  range(page: number): { offset: number; limit: number } {
    const offset = Math.max(0, page) * this.pageSize;
    return { offset, limit: Math.max(0, Math.min(this.pageSize, this.total - offset)) };
  }
}
